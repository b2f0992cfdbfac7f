/* SPDX-License-Identifier: BSD-2-Clause */
/* Library entry points for the command alone; not installed. */
#ifndef V4ACL_INTERNAL_H
#define V4ACL_INTERNAL_H

#include <sys/stat.h>

#include "v4acl.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * acl_nfs4_get_file, also handing back the status that the reader took
 * of the path, so that the caller need not stat it again.
 */
nfs4_acl *acl_nfs4_get_file_stat(const char *path, struct stat *st);

#ifdef __cplusplus
}
#endif

#endif
