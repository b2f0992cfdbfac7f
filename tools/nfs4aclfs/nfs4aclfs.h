/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * nfs4aclfs: a FUSE passthrough file system that mirrors a backing
 * directory and serves the extended attribute "system.nfs4_acl_xdr", which
 * no local file system provides.  What its files share: the attribute
 * names, the options and the daemon's own state.
 */
#ifndef NFS4ACLFS_H
#define NFS4ACLFS_H

/* 3.12: the loop's configuration as fuse_main hands it over (main.cpp). */
#define FUSE_USE_VERSION 312

#include <fuse.h>

#include <errno.h>

/* The attribute served on the mount, and where its value lives. */
inline constexpr const char *ACL_XATTR = "system.nfs4_acl_xdr";
inline constexpr const char *STORE_XATTR = "user.nfs4_acl_xdr";

/* Options given with -o or on the command line (see main.cpp). */
struct options {
	int show_help = 0;
	int show_version = 0;
	/* -o acls: behave as a file system that keeps an ACL for every file. */
	int acls = 0;
	/*
	 * -o delay=MICROSECONDS: every request waits this long before it is
	 * served, as on a remote file system.
	 */
	unsigned delay_us = 0;
};

extern options opts;
/* The daemon runs as root: what it creates is given to the caller. */
extern bool daemon_is_root;

/* The result of a failed call, as FUSE operations return it. */
inline int
neg_errno()
{
	return -errno;
}

#endif
