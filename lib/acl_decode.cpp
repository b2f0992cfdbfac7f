/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The decoder: a stored value of "system.nfs4_acl_xdr" (XDR) as an ACL,
 * after the size rule, read in place as the XDR routines of its records
 * (acl_xdr.cpp) would read it.
 */
#include <errno.h>
#include <stdlib.h>

#include <memory>

#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::note_keep_errno;

namespace {

using v4acl::acl_ptr;

uint32_t
be32(const unsigned char *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
	    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

} // namespace

extern "C" nfs4_acl *
acl_nfs4_xattr_load(const void *buf, uint32_t size, int is_dir)
{
	if (size > NFS4_XATTR_MAX_SIZE) {
		errno = E2BIG;
		return nullptr;
	}
	if (size < NFS4_XATTR_MIN_SIZE ||
	    (size - NFS4_XATTR_HEAD_SIZE) % NFS4_XATTR_ACE_SIZE != 0) {
		note_keep_errno("xattr size: %d is invalid\n",
		    static_cast<int>(size));
		errno = EINVAL;
		return nullptr;
	}
	const uint32_t n = (size - NFS4_XATTR_HEAD_SIZE) / NFS4_XATTR_ACE_SIZE;

	acl_ptr acl(nfs4_acl_new(is_dir));
	if (!acl) {
		errno = ENOMEM;
		return nullptr;
	}

	/*
	 * The records have a fixed size, so they are read in place, word by
	 * word, as xdr_acl_record would read them.  A length word beyond the
	 * records present cannot decode (the XDR layer fails it as a decoding
	 * failure); one below them leaves trailing bytes that no record
	 * claims, which make the value corrupt.
	 */
	const auto *bytes = static_cast<const unsigned char *>(buf);
	const uint32_t count = be32(bytes + 4);
	if (count > n) {
		errno = ENOMEM;
		return nullptr;
	}
	if (count != n) {
		errno = EINVAL;
		return nullptr;
	}

	acl->acl_flags = be32(bytes);
	const unsigned char *rec = bytes + NFS4_XATTR_HEAD_SIZE;
	for (uint32_t i = 0; i < n; i++, rec += NFS4_XATTR_ACE_SIZE) {
		const uint32_t who_flags = be32(rec + 8);
		const uint32_t who = be32(rec + 16);
		uint32_t tag = ACE_TAG_ID;
		int32_t id = static_cast<int32_t>(who);
		if (who_flags & ACE_WHO_SPECIAL) {
			if (who < ACE_TAG_OWNER || who > ACE_TAG_EVERYONE) {
				note_keep_errno("Unknown id: 0x%08x\n", who);
				errno = EINVAL;
				return nullptr;
			}
			tag = who;
			id = -1;
		}
		/*
		 * What nfs4_acl_append_copy makes of the entry (nfs4_ace_new's
		 * checks, the link at the tail), without its calls: thousands
		 * of files are decoded for every one that is edited.
		 */
		auto *ace = static_cast<nfs4_ace *>(malloc(sizeof(nfs4_ace)));
		if (ace == nullptr) {
			errno = ENOMEM;
			return nullptr;
		}
		ace->type = be32(rec);
		ace->flags = be32(rec + 4);
		ace->access_mask = be32(rec + 12) & ACE_MASK_ALL;
		ace->tag = tag;
		ace->id = id;
		if (!is_dir && (ace->flags & ACE_FLAG_INHERITANCE) != 0) {
			free(ace);
			errno = EINVAL;
			return nullptr;
		}
		ace->link.tqe_next = nullptr;
		ace->link.tqe_prev = acl->entries.tqh_last;
		*acl->entries.tqh_last = ace;
		acl->entries.tqh_last = &ace->link.tqe_next;
		acl->naces++;
	}
	return acl.release();
}
