/* SPDX-License-Identifier: BSD-2-Clause */
/* The per-file JSON report of the command. */
#ifndef GETNFS4ACL_JSON_REPORT_H
#define GETNFS4ACL_JSON_REPORT_H

#include <sys/stat.h>

#include <jansson.h>

#include "v4acl.h"

/*
 * Builds and prints the document of path from what the reader gave: the
 * ACL (owned; null when the read failed) and the status of the same file;
 * 0, or -1 on failure.
 */
int print_acl_json(const char *path, nfs4_acl *acl, const struct stat &st,
    int options);
/* A new object holding "acl" and "nfs41_flags", or NULL with errno set. */
json_t *acl_to_json(const nfs4_acl *acl, int options);
/* A new entry object, or NULL with errno set. */
json_t *ace_to_json(const nfs4_ace *ace, int options);
/* Adds "tag", "who" (named, not numeric) and "id" to obj; 0, or -1. */
int ace_who_to_json(json_t *obj, const nfs4_ace *ace, bool numeric);

#endif
