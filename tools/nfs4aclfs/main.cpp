/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * nfs4aclfs: a FUSE passthrough file system that mirrors a backing
 * directory and serves the extended attribute "system.nfs4_acl_xdr",
 * which no local file system provides; the end-to-end tests and the demo
 * run on it.  This file reads the options and starts the mount.
 *
 * Usage: nfs4aclfs BACKING MOUNTPOINT [FUSE options]
 */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backing.h"
#include "nfs4aclfs.h"
#include "operations.h"

options opts;
bool daemon_is_root = false;

/* Adding an option is one line here and one field in struct options. */
static const fuse_opt opt_spec[] = {
    {"-h", offsetof(options, show_help), 1},
    {"--help", offsetof(options, show_help), 1},
    {"-V", offsetof(options, show_version), 1},
    {"--version", offsetof(options, show_version), 1},
    {"acls", offsetof(options, acls), 1},
    {"delay=%u", offsetof(options, delay_us), 0},
    FUSE_OPT_END,
};

static void
print_usage(FILE *out, const char *prog)
{
	fprintf(out,
	    "usage: %s BACKING MOUNTPOINT [options]\n"
	    "\n"
	    "Mirrors the directory BACKING at MOUNTPOINT and serves the extended\n"
	    "attribute %s, stored in each backing file's %s.\n"
	    "\n"
	    "    -o acls   keep an ACL for every file: one without a stored value\n"
	    "              reads as the trivial ACL of its mode, and a new file or\n"
	    "              directory inherits from its parent directory's ACL\n"
	    "    -o delay=MICROSECONDS\n"
	    "              every request waits this long before it is served, as\n"
	    "              on a remote file system; requests are served at once\n"
	    "\n",
	    prog, ACL_XATTR, STORE_XATTR);
}

/* Takes the first non-option argument as BACKING; the rest go to FUSE. */
static int
opt_proc(void *data, const char *arg, int key, fuse_args *outargs)
{
	(void)data;
	(void)outargs;
	if (key == FUSE_OPT_KEY_NONOPT && backing_root.empty()) {
		backing_root = arg;
		return 0;
	}
	return 1;
}

int
main(int argc, char *argv[])
{
	fuse_args args = FUSE_ARGS_INIT(argc, argv);
	if (fuse_opt_parse(&args, &opts, opt_spec, opt_proc) == -1)
		return 1;

	if (opts.show_help) {
		print_usage(stdout, argv[0]);
		fuse_opt_add_arg(&args, "--help");
		/* fuse_main then prints only its options. */
		args.argv[0][0] = '\0';
	} else if (opts.show_version) {
		fuse_opt_add_arg(&args, "--version");
	} else {
		if (backing_root.empty()) {
			print_usage(stderr, argv[0]);
			fuse_opt_free_args(&args);
			return 1;
		}
		/* Daemonising changes the working directory to "/". */
		char *real = realpath(backing_root.c_str(), nullptr);
		struct stat st;
		if (real == nullptr || stat(real, &st) != 0 ||
		    !S_ISDIR(st.st_mode)) {
			fprintf(stderr, "%s: %s: %s\n", argv[0],
			    backing_root.c_str(),
			    real == nullptr ? strerror(errno) :
			                      "not a directory");
			free(real);
			fuse_opt_free_args(&args);
			return 1;
		}
		backing_root = strcmp(real, "/") == 0 ? "" : real;
		free(real);
		/*
		 * Let the kernel check modes and owners against the caller,
		 * as on a local file system; the daemon may be root.
		 */
		fuse_opt_add_arg(&args, "-odefault_permissions");
	}

	daemon_is_root = geteuid() == 0;
	/* The kernel has already applied the caller's umask to modes. */
	umask(0);
	fuse_operations ops = make_operations();
	int ret = fuse_main(args.argc, args.argv, &ops, nullptr);
	fuse_opt_free_args(&args);
	return ret;
}
