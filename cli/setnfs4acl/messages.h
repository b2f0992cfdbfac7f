/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * setnfs4acl's own words for what a user typed and the library refused,
 * and the lists of the words the parser takes.  Every message about entry
 * text, ACL-flag words or a report's entry line is worded here, so that
 * the options and the report reader say the same thing the same way.
 */
#ifndef SETNFS4ACL_MESSAGES_H
#define SETNFS4ACL_MESSAGES_H

#include <string>
#include <string_view>

#include "v4acl.h"

/*
 * While it lives, the library's warnings in this thread go nowhere: the
 * caller words its own message from the fault the library fills in.
 */
class library_quiet {
public:
	library_quiet();
	library_quiet(const library_quiet &) = delete;
	library_quiet &operator=(const library_quiet &) = delete;
	~library_quiet();

private:
	nfs4_message_sink previous_;
	void *previous_arg_;
};

/*
 * text as a message quotes it: cut as excerpt() cuts, with control bytes
 * and backslashes escaped (\r, \t, \n, \\, else \xNN), so that what the
 * terminal would hide shows.
 */
std::string shown(std::string_view text);

/*
 * Why the entry that fault tells of, in text (the text given to the
 * nfs4_*_ex parser, offsets as the fault has them), does not parse:
 * 'entry "<entry>": <field> field: <reason>'.  Not for NFS4_FAULT_NO_ENTRY,
 * which the caller words for its input.
 */
std::string entry_fault_message(std::string_view text,
    const nfs4_text_fault &fault);

/*
 * Why text is not a list of ACL-flag words (as nfs4_aclflags_from_text
 * refuses it), and the words that are: for --acl-flags and a report's
 * "# ACL flags:" line.
 */
std::string acl_flags_fault_message(std::string_view text);

/*
 * The permission and flag words of the parser's tables, each with the
 * letters it stands for, as the help lists them.
 */
std::string word_lists();

#endif
