/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Principals written as numbers, shared by acl_nfs4_set_who and the entry
 * parser's trailing id, and the message that refuses a principal.
 */
#ifndef V4ACL_PRINCIPAL_ID_H
#define V4ACL_PRINCIPAL_ID_H

#include <stdint.h>

namespace v4acl::detail {

enum class number_form {
	none,    /* not written as a number: a name to look up */
	id,      /* an id as getnfs4acl prints them */
	invalid, /* written as a number, but none that names an id */
};

/*
 * What text stands for as a number: decimal digits up to 4294967294, or
 * the signed form of the ids from 2^31 on (-2147483648 to -2), give their
 * id in *id.  Blanks or a sign before digits, and any other value, make
 * it invalid rather than another id.
 */
number_form read_id(const char *text, int32_t *id);

/*
 * "acl_nfs4_set_who(): <what> [<text>] is invalid", text cut to its first
 * bytes when it is longer than any principal.
 */
void note_invalid_principal(const char *what, const char *text);

} // namespace v4acl::detail

#endif
