/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * getnfs4acl: print the NFSv4 ACL of each file operand, as text or as one
 * JSON document per file; with -R, also of everything beneath directory
 * operands.
 */
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "help.h"
#include "output.h"
#include "print_json.h"
#include "print_text.h"
#include "program_name.h"
#include "readahead.h"
#include "recursive.h"
#include "v4acl.h"
#include "v4acl.hpp"

/* --help: what -h prints, on standard output. */
constexpr int OPT_HELP = 256;

static const struct option long_options[] = {
    {"append-id", no_argument, nullptr, 'i'},
    {"numeric", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'R'},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

/*
 * getopt_long returns '?' both for a listed -? and for an error.  An error
 * leaves the offending letter in optopt, or 0 for an unknown long option,
 * which a -? leaves there too; so an optopt of 0 is an error only when the
 * element just consumed was a long option.
 */
static bool
is_usage_error(char *argv[], int optind_before)
{
	if (optopt != 0)
		return true;
	return optind != optind_before &&
	    strncmp(argv[optind - 1], "--", 2) == 0;
}

/*
 * Whether a and b are one pipe or one regular file.  A terminal is left
 * out (stdout is line-buffered there anyway), and so is /dev/null.
 */
static bool
same_file(int a, int b)
{
	struct stat sa, sb;
	return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
	    sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
	    !S_ISCHR(sa.st_mode);
}

/* More descriptors for deep trees: one stays open for each level. */
static void
raise_descriptor_limit()
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
		rl.rlim_cur = rl.rlim_max;
		setrlimit(RLIMIT_NOFILE, &rl);
	}
}

int
main(int argc, char *argv[])
{
	set_program_name(argc, argv, "getnfs4acl");

	output::guard_closed_stdout();

	int options = 0;
	bool quiet = false;
	bool json = false;
	bool recursive = false;
	for (;;) {
		int before = optind;
		int c =
		    getopt_long(argc, argv, "qijnvRHh?", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'i':
			options |= FMT_APPEND_ID;
			break;
		case 'n':
			options |= FMT_NUMERIC;
			break;
		case 'v':
			options |= FMT_VERBOSE;
			break;
		case 'q':
			quiet = true;
			break;
		case 'j':
			json = true;
			break;
		case 'R':
			recursive = true;
			break;
		case 'H':
			extended_help();
			return output::finish() ? 0 : 1;
		case 'h':
			banner(stderr);
			usage();
			return 0;
		case OPT_HELP:
			return help_output();
		default:
			banner(stderr);
			usage();
			/* A usage error is not a request for help. */
			return is_usage_error(argv, before) ? 1 : 0;
		}
	}

	if (optind >= argc) {
		fprintf(stderr, "%s: path not specified.\n", program_name());
		usage();
		return 1;
	}

	/*
	 * Messages about an operand go straight to standard error while the
	 * output of the operands before it may still sit in stdout's buffer.
	 * Where both streams are one file (2>&1), flush after each operand so
	 * that the file reads in order.
	 */
	const bool one_stream = same_file(STDOUT_FILENO, STDERR_FILENO);
	/*
	 * Not on a terminal, where stdio shows each line as it comes (and
	 * messages between them); without the memory, the reports go to
	 * stdio one by one.
	 */
	if (isatty(STDOUT_FILENO) == 0)
		(void)output::hold();
	report_options report;
	report.format = options;
	report.quiet = quiet;
	report.json = json;
	report.one_stream = one_stream;
	if (recursive)
		raise_descriptor_limit();
	int status = 0;
	/*
	 * Threads that read batches render them too, but not under -R,
	 * where each operand's own checks and walk come between reports.
	 */
	const render_options render{options, quiet, json};
	operand_reader reader(argv + optind, argc - optind,
	    recursive ? nullptr : &render);
	for (int i = optind; i < argc; i++) {
		struct stat st;
		rendered_report pre;
		const nfs4_acl *acl = reader.load(i - optind, &st, &pre);
		if (pre.done) {
			if (!pre.ok)
				status = -1;
			else
				output::write(pre.text);
		} else if (recursive && acl &&
		    refuse_newline(report, argv[i])) {
			status = -1;
		} else if (json) {
			int r = print_acl_json(argv[i], acl, st, options);
			if (r != 0)
				status = r;
		} else if (print_acl_text(argv[i], acl, st, options, quiet) !=
		    0) {
			status = -1;
		}
		if (one_stream)
			output::flush();
		/* Output lost: the rest of the report cannot be written. */
		if (output::failed())
			break;
		/*
		 * The walk may move the working directory only while no
		 * thread reads the operands by their paths.
		 */
		if (recursive &&
		    !print_beneath(argv[i], report, !reader.reading_ahead(),
		        status))
			break;
	}
	if (!output::finish())
		return 1;
	return status;
}
