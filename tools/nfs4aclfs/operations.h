/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The FUSE operations.  Each returns 0 (or a count) or -errno of the
 * backing call.
 */
#ifndef NFS4ACLFS_OPERATIONS_H
#define NFS4ACLFS_OPERATIONS_H

#include <stddef.h>

#include "nfs4aclfs.h"

/* The table handed to fuse_main, every request served through requests.h. */
fuse_operations make_operations();

/* The served attribute (xattr_operations.cpp). */
int fs_setxattr(const char *path, const char *name, const char *value,
    size_t size, int flags);
int fs_getxattr(const char *path, const char *name, char *value, size_t size);
int fs_listxattr(const char *path, char *list, size_t size);
int fs_removexattr(const char *path, const char *name);

#endif
