/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The XDR routines of the stored value's records: the encoder writes
 * through them, and they are the reference of the decoder's own reading.
 * A file of their own, so that a program that only decodes (getnfs4acl)
 * does not load the XDR library and what it brings at every start.
 */
#include <rpc/xdr.h>

#include "v4acl.h"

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
