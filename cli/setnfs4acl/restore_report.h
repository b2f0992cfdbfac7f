/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Reading back a report of getnfs4acl, text or JSON, for
 * setnfs4acl --restore: every file it names and the stored value that
 * gives the file its ACL and ACL flags as the report shows them.
 */
#ifndef SETNFS4ACL_RESTORE_REPORT_H
#define SETNFS4ACL_RESTORE_REPORT_H

#include <limits.h>

#include <string>
#include <string_view>
#include <vector>

#include "v4acl.h"

struct restore_item {
	std::string path;
	/* The encoded value; entries with inheritance flags decode only for a
	 * directory. */
	std::string value;
	/*
	 * Why the file cannot have what the report shows (a block that
	 * getnfs4acl printed but that cannot be stored), or empty.
	 */
	std::string fault = {};
};

/*
 * The largest report line and document that getnfs4acl prints; anything
 * larger refuses the report as soon as it is seen.
 *
 * Text: the longest line is "# File: " and a path of PATH_MAX bytes.  An
 * entry line is shorter: the principal column ("group:" and a name of
 * NFS4_WHO_BUFSIZE - 1 bytes), every permission and flag by name (-v),
 * the type and the id of -i come to some 1,450 bytes.
 */
constexpr size_t REPORT_LINE_MAX = 8 + PATH_MAX;
/*
 * JSON: 128 entries each with a name of NFS4_WHO_BUFSIZE - 1 bytes and
 * every permission and flag as a key of its own, and a path of PATH_MAX
 * bytes, all made of control characters (6 bytes each once escaped), as
 * jq prints it at its widest (--indent 7, CR LF line ends) come to some
 * 500,000 bytes.
 */
constexpr size_t REPORT_DOCUMENT_MAX = 512 * 1024;
/*
 * A document holds at most 3 + 3 * 128 objects and arrays (the document,
 * "acl", "nfs41_flags", and each entry with its "perms" and "flags") and
 * 5 + 2 + 127 + 24 * 128 commas (between 6 keys of the document, 3 ACL
 * flags, 128 entries, and in each entry between 6 keys, 14 permissions
 * and 7 flags).  Twice that many refuse it before it is parsed, so that
 * no document takes much more memory to parse than it takes bytes; one
 * a little past the bounds is parsed and refused for what is wrong with
 * it (129 entries, say).
 */
constexpr size_t REPORT_CONTAINERS_MAX = 2 * (3 + 3 * NFS4_XATTR_MAX_ACES);
constexpr size_t REPORT_COMMAS_MAX =
    2 * (5 + 2 + (NFS4_XATTR_MAX_ACES - 1) + 24 * NFS4_XATTR_MAX_ACES);

/* How many threads a restore uses. */
unsigned restore_threads();
/* How many threads read and parse a large report, before any file. */
unsigned parse_threads();

/*
 * Reads the whole report text; name stands for it in messages.  Every
 * fault is reported on standard error with its line; false when there was
 * any, and then items is of no use.
 */
bool read_restore_report(std::string_view text, const char *name,
    std::vector<restore_item> &items);

/*
 * Reads one JSON document of a report into item, as read_restore_report
 * reads each, for a caller that words its own errors: false with the
 * fault in why (without a line number), and nothing written to standard
 * error.
 */
bool read_restore_document(std::string_view text, restore_item &item,
    std::string &why);

/*
 * Reads and checks the report in the file name ("-": standard input) as
 * read_restore_report does, into one buffer; from a pipe reading no
 * further than a line or a document larger than any report holds.  False
 * after a message.
 */
bool read_restore_file(const char *name, std::vector<restore_item> &items);

#endif
