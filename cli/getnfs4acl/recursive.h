/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * getnfs4acl -R: the reports of the files beneath a directory operand,
 * and the messages about them, which name the file.
 */
#ifndef V4ACL_CLI_RECURSIVE_H
#define V4ACL_CLI_RECURSIVE_H

#include <stdarg.h>

/* How the run prints, from its options. */
struct report_options {
	int format = 0; /* FMT_ options */
	bool quiet = false;
	bool json = false;
	/* stdout and stderr are one file: flush before each message. */
	bool one_stream = false;
};

/*
 * "getnfs4acl: PATH: message" on standard error, after what the report
 * holds so far where both streams are one.  A path holding a newline is
 * shown with "\n" for each newline and "\\" for each backslash, so that
 * the message stays one line and names the file.
 */
[[gnu::format(printf, 3, 4)]] void warn_path(const report_options &o,
    const char *path, const char *fmt, ...);

/*
 * Under -R the text form leaves out a file whose path holds a newline
 * (its "# File:" line could not be read back): true after saying so.
 */
bool refuse_newline(const report_options &o, const char *path);

/*
 * Everything beneath operand, when it is a directory, in walk order; a
 * file that fails makes status -1.  may_chdir: no other thread resolves a
 * path meanwhile (see tree_walk).  false when the run must stop: the
 * output has failed, or the working directory is lost.
 */
bool print_beneath(const char *operand, const report_options &o, bool may_chdir,
    int &status);

#endif
