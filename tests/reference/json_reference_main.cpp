/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The command's JSON mode with the document built by jansson: the
 * end-to-end suite runs it beside getnfs4acl -j on every file that its
 * tests make and compares every byte.  Options as the command takes them;
 * run it under the command's name so that warnings carry the same prefix.
 */
#include <getopt.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "json_reference.h"
#include "v4acl.hpp"

static int
report(const char *path, int options)
{
	/* The reader's own stat of the path gives the ids. */
	struct stat st;
	v4acl::acl_ptr acl(acl_nfs4_get_file_stat(path, &st));
	if (!acl)
		return -1;
	int trivial;
	if (!json_trivial(acl.get(), &trivial))
		return -1;
	std::string text;
	json_step step =
	    json_reference_report(text, acl.get(), trivial, st, path, options);
	if (step != json_step::done) {
		json_warn(step);
		return -1;
	}
	puts(text.c_str());
	return 0;
}

int
main(int argc, char *argv[])
{
	int options = 0;
	for (int c; (c = getopt(argc, argv, "qijnv")) != -1;) {
		if (c == 'i')
			options |= FMT_APPEND_ID;
		else if (c == 'n')
			options |= FMT_NUMERIC;
		else if (c == 'v')
			options |= FMT_VERBOSE;
		else if (c == '?')
			return 2;
	}
	int status = 0;
	for (int i = optind; i < argc; i++) {
		int r = report(argv[i], options);
		if (r != 0)
			status = r;
		/* Messages and documents in order, as the command keeps them. */
		fflush(stdout);
	}
	return status;
}
