/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The backing tree: where a path of the mount lives, and the value of the
 * served attribute as stored on the backing file, byte for byte and
 * unchecked, so that the tools reading it can be exercised against any
 * value at all.  Every access to a stored value goes through acl_load,
 * acl_store and acl_remove, so that other sources of a value (a synthesized
 * one, one inherited at creation) can be added in one place.
 */
#ifndef NFS4ACLFS_BACKING_H
#define NFS4ACLFS_BACKING_H

#include <stddef.h>

#include <string>
#include <vector>

/* The absolute path of BACKING, without a trailing '/' ("" for "/"). */
extern std::string backing_root;

/* Paths from FUSE are absolute within the mount ("/" for its root). */
std::string backing_path(const char *path);

/* Loads the stored value; 0, -ENODATA when none, or another -errno. */
int acl_load(const std::string &bp, std::vector<char> &out);
/* Stores value exactly as given; flags are XATTR_CREATE / XATTR_REPLACE. */
int acl_store(const std::string &bp, const char *value, size_t size, int flags);
/* Removes the stored value; -ENODATA when there is none. */
int acl_remove(const std::string &bp);

#endif
