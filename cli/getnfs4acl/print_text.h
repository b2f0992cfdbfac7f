/* SPDX-License-Identifier: BSD-2-Clause */
/* getnfs4acl's text report: a header and one line an entry. */
#ifndef GETNFS4ACL_PRINT_TEXT_H
#define GETNFS4ACL_PRINT_TEXT_H

#include <sys/stat.h>

#include "output_buffer.h"
#include "v4acl.h"

/*
 * Header and entry lines of one operand from what the reader gave: the
 * ACL (the caller's; null when the read failed) and the status of the
 * same file; 0, or -1 on any failure.  quiet leaves the header out.
 */
int print_acl_text(const char *path, const nfs4_acl *acl, const struct stat &st,
    int options, bool quiet);

/*
 * What print_acl_text would print for a non-null acl, appended to out
 * without a message nor a write, from any thread: true, or false with out
 * as it was where print_acl_text would fail (which then tells why).
 */
bool render_acl_text(output_buffer &out, const char *path, const nfs4_acl *acl,
    const struct stat &st, int options, bool quiet);

#endif
