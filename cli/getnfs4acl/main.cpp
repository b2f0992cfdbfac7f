/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * getnfs4acl: print the NFSv4 ACL of each file operand, as text or as one
 * JSON document per file.
 */
#include <errno.h>
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "json_writer.h"
#include "name_cache.h"
#include "output_buffer.h"
#include "output.h"
#include "readahead.h"
#include "v4acl.h"
#include "v4acl.hpp"

static const char *progname;

static const struct option long_options[] = {
	{"append-id", no_argument, nullptr, 'i'},
	{"numeric", no_argument, nullptr, 'n'},
	{"verbose", no_argument, nullptr, 'v'},
	{"quiet", no_argument, nullptr, 'q'},
	{"json", no_argument, nullptr, 'j'},
	{nullptr, 0, nullptr, 0},
};

static void
banner(FILE *out)
{
	fprintf(out, "%s %s -- get NFSv4 file or directory access control "
	    "lists.\n", progname, V4ACL_VERSION);
}

/* The banner where it is part of the command's output. */
static void
banner_output(void)
{
	std::string line = std::string(progname) + " " + V4ACL_VERSION +
	    " -- get NFSv4 file or directory access control lists.\n";
	output::write(line);
}

static void
usage(void)
{
	fprintf(stderr,
	    "Usage: %s [OPTIONS] [file ...]\n\n"
	    "    -i, --append-id     append numerical ids to end of entries "
	    "containing user or group name\n"
	    "    -n, --numeric       display user and group IDs rather than "
	    "user or group name\n"
	    "    -v, --verbose       display access mask and flags in a "
	    "verbose form\n"
	    "    -q, --quiet         do not write commented information about "
	    "file name and ownersip.\n"
	    "    -H,                 display more help\n",
	    progname);
}

static void
extended_help(void)
{
	banner_output();
	output::write("\n"
	    "An NFSv4 ACL consists of one or more NFSv4 ACEs, each delimited "
	    "by commas or whitespace.\n"
	    "An NFSv4 ACE is written as a colon-delimited string in one of the "
	    "following formats:\n"
	    "\n"
	    "    <principal>:<permissions>:<flags>:<type>:<numerical id>\n"
	    "    <principal>:<permissions>:<flags>:<type>\n"
	    "\n"
	    "    * <principal> - named user or group, or one of: \"owner@\", "
	    "\"group@\", \"everyone@\"\n"
	    "        in case of named users or groups, principal must be "
	    "preceded with one of the following:\n"
	    "        'user:' or 'u:'\n"
	    "        'group:' or 'g:'\n"
	    "\n"
	    "        note: numerical user or group IDs may be specified in lieu "
	    "of user or group name.\n"
	    "\n"
	    "    * <permissions> - one or more of:\n"
	    "        'r'  read-data / list-directory \n"
	    "        'w'  write-data / create-file \n"
	    "        'p'  append-data / create-subdirectory \n"
	    "        'x'  execute \n"
	    "        'd'  delete\n"
	    "        'D'  delete-child (directories only)\n"
	    "        'a'  read-attrs\n"
	    "        'A'  write-attrs\n"
	    "        'R'  read-named-attrs\n"
	    "        'W'  write-named-attrs\n"
	    "        'c'  read-ACL\n"
	    "        'C'  write-ACL\n"
	    "        'o'  write-owner\n"
	    "        's'  synchronize\n"
	    "\n"
	    "    * <flags> - zero or more (depending on <type>) of:\n"
	    "        'f'  file-inherit\n"
	    "        'd'  directory-inherit\n"
	    "        'n'  no-propagate-inherit\n"
	    "        'i'  inherit-only\n"
	    "        'I'  inherited\n"
	    "\n"
	    "    * <type> - one of:\n"
	    "        'allow'  allow\n"
	    "        'deny'  deny\n"
	    "\n"
	    "For more information and examples, please refer to the "
	    "getnfs4acl(1) manpage.\n");
}

/*
 * A file's header and entry lines are assembled in one buffer and leave
 * in one write.  Should the buffer not grow, what it holds is written and
 * the piece goes straight after it, so the output stays the same.
 */
static output_buffer out;

static void
emit(std::string_view s)
{
	if (!out.append(s)) {
		output::write(out.view());
		out.len = 0;
		output::write(s);
	}
}

/* Header lines are built without printf's format parsing. */
static void
put_line(std::string_view label, std::string_view text)
{
	emit(label);
	emit(text);
	emit("\n");
}

/* label, then value in decimal ("%d") or octal ("%o" of the word). */
template <class T>
static void
put_number(std::string_view label, T value, int base)
{
	char num[16];
	auto r = std::to_chars(num, num + sizeof(num), value, base);
	put_line(label, std::string_view(num, static_cast<size_t>(r.ptr - num)));
}

/*
 * Header and entry lines of one operand from what the reader gave: the
 * ACL (owned; null when the read failed) and the status of the same file;
 * 0, or -1 on any failure.
 */
static int
print_acl_text(const char *path, nfs4_acl *acl, const struct stat &st,
    int options, bool quiet)
{
	v4acl::acl_ptr owned(acl);
	if (!owned)
		return -1;

	out.len = 0;
	if (!quiet) {
		put_line("# File: ", path);
		put_number("# owner: ", static_cast<int>(st.st_uid), 10);
		put_number("# group: ", static_cast<int>(st.st_gid), 10);
		put_number("# mode: 0o", st.st_mode, 8);

		int trivial;
		char *flags;
		if (acl_is_trivial(owned.get(), &trivial) != 0 ||
		    !nfs4_aclflags_to_text(acl->acl_flags, &flags)) {
			output::write(out.view());
			return -1;
		}
		put_line("# trivial_acl: ", trivial == 1 ? "true" : "false");
		put_line("# ACL flags: ", flags);
		free(flags);
	}

	if (nfs4_acl_append_text(owned.get(), options, name_cache::lookup,
	        nullptr, &out.data, &out.cap, &out.len) != 0) {
		/* The cause, before writing can replace it. */
		int cause = errno;
		/* Lines already printed must come before the message. */
		output::write(out.view());
		output::flush();
		fprintf(stderr, "%s: acl_to_text() failed: %s\n", path,
		    strerror(cause));
		return -1;
	}
	output::write(out.view());
	return 0;
}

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

int
main(int argc, char *argv[])
{
	/* POSIX basename may modify its argument. */
	std::string arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
	progname = strdup(basename(arg0.data()));
	if (progname == nullptr)
		progname = "getnfs4acl";

	output::guard_closed_stdout();

	int options = 0;
	bool quiet = false;
	bool json = false;
	for (;;) {
		int before = optind;
		int c = getopt_long(argc, argv, "qijnvHh?", long_options,
		    nullptr);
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
		case 'H':
			extended_help();
			return output::finish() ? 0 : 1;
		case 'h':
			banner(stderr);
			usage();
			return 0;
		default:
			banner(stderr);
			usage();
			/* A usage error is not a request for help. */
			return is_usage_error(argv, before) ? 1 : 0;
		}
	}

	if (optind >= argc) {
		fprintf(stderr, "%s: path not specified.\n", progname);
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
	int status = 0;
	operand_reader reader(argv + optind, argc - optind);
	for (int i = optind; i < argc; i++) {
		struct stat st;
		nfs4_acl *acl = reader.load(i - optind, &st);
		if (json) {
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
	}
	if (!output::finish())
		return 1;
	return status;
}
