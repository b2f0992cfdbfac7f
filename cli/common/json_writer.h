/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The JSON report written straight into a buffer: the bytes that jansson's
 * json_dumps(doc, 0) gives for the report's document, without building a
 * document.  The tests build the same document with jansson
 * (tests/reference) and compare the two.
 */
#ifndef V4ACL_CLI_JSON_WRITER_H
#define V4ACL_CLI_JSON_WRITER_H

#include <sys/stat.h>

#include <string_view>

#include "output_buffer.h"
#include "v4acl.h"

/* The steps of a report that can fail, each with a message of its own. */
enum class json_step { done, build, trivial, uid, gid, path, dump };

/*
 * Appends the document of acl (of the file with status st, named path) to
 * out, without a newline; names of named principals come from names(arg,
 * ...), or afresh from the databases when names is null.  On failure out keeps only what it held before;
 * after json_step::build errno gives the cause.
 */
json_step json_write_report(output_buffer &out, const nfs4_acl *acl,
    int trivial, const struct stat &st, const char *path, int options,
    nfs4_name_source names = nullptr, void *arg = nullptr);

/* Whether jansson takes s as a string: well-formed UTF-8. */
bool json_text_valid(std::string_view s);

/* The trivial bit of acl; false after the report's warning of a failure. */
bool json_trivial(const nfs4_acl *acl, int *trivial);

/* The warning of a failed step (build: with the description of errno). */
void json_warn(json_step step);

#endif
