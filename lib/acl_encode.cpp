/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The encoder, inverse of the attribute reader: an ACL as the stored XDR
 * value of "system.nfs4_acl_xdr".
 */
#include <errno.h>
#include <stdlib.h>

#include <memory>

#include <rpc/xdr.h>

#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using buffer_ptr = v4acl::malloc_ptr<char>;
using records_ptr = v4acl::malloc_ptr<xattr_ace>;

/*
 * Whether the reader would give ace back as it stands: a known tag and
 * type, no permission bits the reader drops, the id -1 that the reader
 * gives every special principal, and inheritance only in a directory.
 */
bool
packable(const nfs4_ace *ace, int is_dir)
{
	if (ace->tag > ACE_TAG_EVERYONE || ace->type > ACE_TYPE_ALARM)
		return false;
	if ((ace->access_mask & ~ACE_MASK_ALL) != 0)
		return false;
	if (ace->tag != ACE_TAG_ID && ace->id != -1)
		return false;
	return is_dir || (ace->flags & ACE_FLAG_INHERITANCE) == 0;
}

} // namespace

extern "C" int
acl_nfs4_xattr_pack(const nfs4_acl *acl, void **buf, size_t *len)
{
	if (acl == nullptr || buf == nullptr || len == nullptr) {
		errno = EINVAL;
		return -1;
	}
	/* The reader takes 1 to 128 records and nothing else. */
	if (acl->naces == 0) {
		errno = ENODATA;
		return -1;
	}
	if (acl->naces > NFS4_XATTR_MAX_ACES) {
		errno = E2BIG;
		return -1;
	}

	records_ptr records(
	    static_cast<xattr_ace *>(calloc(acl->naces, sizeof(xattr_ace))));
	if (!records) {
		errno = ENOMEM;
		return -1;
	}
	uint32_t n = 0;
	for (nfs4_ace *ace = nfs4_acl_first(acl);
	     ace != nullptr && n < acl->naces; nfs4_acl_next(&ace), n++) {
		if (!packable(ace, acl->is_dir)) {
			errno = EINVAL;
			return -1;
		}
		xattr_ace &rec = records.get()[n];
		rec.type = ace->type;
		rec.flags = ace->flags;
		rec.access_mask = ace->access_mask;
		if (ace->tag == ACE_TAG_ID) {
			rec.who_flags = 0;
			rec.who = static_cast<uint32_t>(ace->id);
		} else {
			rec.who_flags = ACE_WHO_SPECIAL;
			rec.who = ace->tag;
		}
	}

	const size_t size =
	    NFS4_XATTR_HEAD_SIZE + size_t{n} * NFS4_XATTR_ACE_SIZE;
	buffer_ptr out(static_cast<char *>(malloc(size)));
	if (!out) {
		errno = ENOMEM;
		return -1;
	}
	xattr_acl value{};
	value.acl_flags = acl->acl_flags;
	value.aces.aces_len = n;
	value.aces.aces_val = records.get();

	XDR xdrs;
	xdrmem_create(&xdrs, out.get(), static_cast<u_int>(size), XDR_ENCODE);
	bool ok = xdr_acl_record(&xdrs, &value) && xdr_getpos(&xdrs) == size;
	xdr_destroy(&xdrs);
	if (!ok) {
		/* The buffer is sized for the records: only a bug gets here. */
		errno = EINVAL;
		return -1;
	}
	*len = size;
	*buf = out.release();
	return 0;
}
