/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The decoder: a stored value of "system.nfs4_acl_xdr" (XDR) as an ACL,
 * after the size rule, and the XDR routines of its records.
 */
#include <errno.h>
#include <stdlib.h>

#include <memory>

#include <rpc/xdr.h>

#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::note_keep_errno;

namespace {

using v4acl::acl_ptr;

/* The scratch record and whatever array the XDR layer gave it. */
struct scratch_deleter {
	void operator()(xattr_acl *x) const
	{
		xdr_free(reinterpret_cast<xdrproc_t>(xdr_acl_record),
		    reinterpret_cast<char *>(x));
		free(x);
	}
};
using scratch_ptr = std::unique_ptr<xattr_acl, scratch_deleter>;

uint32_t
be32(const unsigned char *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
	    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

} // namespace

extern "C" int
xdr_ace_record(XDR *xdrs, xattr_ace *ace)
{
	return xdr_u_int(xdrs, &ace->type) && xdr_u_int(xdrs, &ace->flags) &&
	    xdr_u_int(xdrs, &ace->who_flags) &&
	    xdr_u_int(xdrs, &ace->access_mask) && xdr_u_int(xdrs, &ace->who);
}

extern "C" int
xdr_acl_record(XDR *xdrs, xattr_acl *acl)
{
	if (!xdr_u_int(xdrs, &acl->acl_flags))
		return 0;
	return xdr_array(xdrs, reinterpret_cast<char **>(&acl->aces.aces_val),
	    &acl->aces.aces_len, ~0u, sizeof(xattr_ace),
	    reinterpret_cast<xdrproc_t>(xdr_ace_record));
}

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
	const uint32_t n =
	    (size - NFS4_XATTR_HEAD_SIZE) / NFS4_XATTR_ACE_SIZE;

	acl_ptr acl(nfs4_acl_new(is_dir));
	if (!acl) {
		errno = ENOMEM;
		return nullptr;
	}
	scratch_ptr scratch(
	    static_cast<xattr_acl *>(calloc(1, sizeof(xattr_acl))));
	if (!scratch) {
		errno = ENOMEM;
		return nullptr;
	}

	/*
	 * A length word beyond the records present cannot decode; refusing
	 * it here spares the XDR layer an allocation sized by a corrupt word
	 * (up to 4 GiB) before it finds the data missing.  The array is
	 * ours, sized by the value, so that the XDR layer decodes into it
	 * and has nothing of its own to allocate (or to complain about).
	 */
	const auto *bytes = static_cast<const unsigned char *>(buf);
	if (be32(bytes + 4) > n) {
		errno = ENOMEM;
		return nullptr;
	}
	scratch->aces.aces_val =
	    static_cast<xattr_ace *>(calloc(n, sizeof(xattr_ace)));
	if (scratch->aces.aces_val == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}

	XDR xdrs;
	xdrmem_create(&xdrs,
	    const_cast<char *>(static_cast<const char *>(buf)), size,
	    XDR_DECODE);
	if (!xdr_acl_record(&xdrs, scratch.get())) {
		errno = ENOMEM;
		return nullptr;
	}

	/* Trailing bytes that no record claims make the value corrupt. */
	if (scratch->aces.aces_len != n) {
		errno = EINVAL;
		return nullptr;
	}

	acl->acl_flags = scratch->acl_flags;
	for (uint32_t i = 0; i < n; i++) {
		const xattr_ace &rec = scratch->aces.aces_val[i];
		uint32_t tag;
		int32_t id;
		if (rec.who_flags & ACE_WHO_SPECIAL) {
			if (rec.who < ACE_TAG_OWNER || rec.who > ACE_TAG_EVERYONE) {
				note_keep_errno("Unknown id: 0x%08x\n", rec.who);
				errno = EINVAL;
				return nullptr;
			}
			tag = rec.who;
			id = -1;
		} else {
			tag = ACE_TAG_ID;
			id = static_cast<int32_t>(rec.who);
		}
		nfs4_ace *ace = nfs4_ace_new(is_dir, rec.type, rec.flags,
		    rec.access_mask, tag, id);
		if (ace == nullptr)
			return nullptr;
		if (nfs4_acl_insert(acl.get(), ace, acl->naces) != 0) {
			free(ace);
			return nullptr;
		}
	}
	return acl.release();
}
