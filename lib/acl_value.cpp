/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What a stored value says without decoding it: its flag word, and whether
 * it holds what the encoder makes of an ACL.
 */
#include <errno.h>
#include <string.h>

#include "v4acl.h"
#include "v4acl.hpp"

namespace {

/* The flag word is the value's first XDR word; the entries follow it. */
constexpr size_t FLAG_WORD_SIZE = 4;

} // namespace

extern "C" int
nfs4_xattr_flags(const void *value, size_t len, uint32_t *flags)
{
	if (value == nullptr || flags == nullptr || len < FLAG_WORD_SIZE) {
		errno = EINVAL;
		return -1;
	}
	const auto *p = static_cast<const unsigned char *>(value);
	*flags = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
	    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
	return 0;
}

extern "C" int
nfs4_xattr_holds(const void *value, size_t len, const nfs4_acl *acl,
    bool with_flags)
{
	if (value == nullptr && len != 0) {
		errno = EINVAL;
		return -1;
	}
	/* Encoded first, so that an ACL that cannot be stored always fails. */
	void *raw;
	size_t size;
	if (acl_nfs4_xattr_pack(acl, &raw, &size) != 0)
		return -1;
	v4acl::malloc_ptr<unsigned char> encoded(
	    static_cast<unsigned char *>(raw));
	if (len < FLAG_WORD_SIZE || len != size)
		return 0;
	const size_t from = with_flags ? 0 : FLAG_WORD_SIZE;
	return memcmp(static_cast<const unsigned char *>(value) + from,
	           encoded.get() + from, len - from) == 0;
}
