/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Reading back a report of getnfs4acl, text or JSON lines, for
 * setnfs4acl --restore: every file it names and the stored value that
 * gives the file its ACL and ACL flags as the report shows them.
 */
#ifndef SETNFS4ACL_RESTORE_REPORT_H
#define SETNFS4ACL_RESTORE_REPORT_H

#include <string>
#include <string_view>
#include <vector>

struct restore_item {
	std::string path;
	/* The encoded value; entries with inheritance flags decode only for a
	 * directory. */
	std::string value;
};

/* How many threads a restore uses. */
unsigned restore_threads();

/*
 * Reads the whole report text; name stands for it in messages.  Every
 * fault is reported on standard error with its line; false when there was
 * any, and then items is of no use.
 */
bool read_restore_report(std::string_view text, const char *name,
    std::vector<restore_item> &items);

#endif
