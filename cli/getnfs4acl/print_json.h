/* SPDX-License-Identifier: BSD-2-Clause */
/* getnfs4acl -j: one JSON document a file. */
#ifndef GETNFS4ACL_PRINT_JSON_H
#define GETNFS4ACL_PRINT_JSON_H

#include <sys/stat.h>

#include "output_buffer.h"
#include "v4acl.h"

/*
 * Writes and prints the document of path from what the reader gave: the
 * ACL (the caller's; null when the read failed) and the status of the
 * same file; 0, or -1 on failure.  The messages about a file beneath an operand
 * (beneath) name it.
 */
int print_acl_json(const char *path, const nfs4_acl *acl, const struct stat &st,
    int options, bool beneath = false);

/* render_acl_text's counterpart: the line print_acl_json would print. */
bool render_acl_json(output_buffer &out, const char *path, const nfs4_acl *acl,
    const struct stat &st, int options);

#endif
