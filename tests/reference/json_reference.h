/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The JSON report built with jansson (json_reference.cpp): the reference
 * of the direct writer, for the tests, fuzzers and benchmarks.
 */
#ifndef V4ACL_TESTS_JSON_REFERENCE_H
#define V4ACL_TESTS_JSON_REFERENCE_H

#include <jansson.h>

#include <string>

#include "json_writer.h"
#include "v4acl.h"

/* A new object holding "acl" and "nfs41_flags", or NULL with errno set. */
json_t *acl_to_json(const nfs4_acl *acl, int options);
/* A new entry object, or NULL with errno set. */
json_t *ace_to_json(const nfs4_ace *ace, int options);
/* Adds "tag", "who" (named, not numeric) and "id" to obj; 0, or -1. */
int ace_who_to_json(json_t *obj, const nfs4_ace *ace, bool numeric);

/*
 * The whole document, as json_dumps(doc, 0) gives it, in text; on failure
 * the step that failed (after build, errno gives the cause).
 */
json_step json_reference_report(std::string &text, const nfs4_acl *acl,
    int trivial, const struct stat &st, const char *path, int options);

#endif
