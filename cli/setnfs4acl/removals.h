/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What -x and -X take: entries, and principals alone (user:alice, g:ops,
 * owner@), each of which stands for every entry of that principal.
 */
#ifndef SETNFS4ACL_REMOVALS_H
#define SETNFS4ACL_REMOVALS_H

#include <string>
#include <string_view>

#include "v4acl.h"
#include "v4acl.hpp"

enum class principal_form {
	none,      /* not a principal alone: entry text, or no text at all */
	principal, /* one, read into the entry */
	fault,     /* one that names nobody, the reason given */
};

/*
 * Whether item (one item of a list, or one line) is a principal alone:
 * owner@, group@, everyone@, or user:, u:, group:, g: and a name or id,
 * resolved as the entry parser resolves it.  For one, ace receives its
 * principal (tag, id, the identifier-group bit), type PRINCIPAL_ALONE and
 * no permissions; for one that names nobody, why tells what is wrong.
 */
principal_form read_principal(std::string_view item, nfs4_ace &ace,
    std::string &why);

/*
 * -x's argument: entries and principals alone, separated as entries are
 * on the command line, in their order in out; false after a message.
 * A number among them is refused: a position goes alone.
 */
bool parse_removals(const char *text, const char *option, v4acl::acl_ptr &out);

/* -X's file: one entry or principal alone a line; false after a message. */
bool parse_removal_file(const char *name, v4acl::acl_ptr &out);

#endif
