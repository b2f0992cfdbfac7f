/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Bringing the inherited entries of an existing ACL up to date with its
 * parent directory's ACL, as a tree walk propagates inheritance.
 */
#include <errno.h>

#include "v4acl.h"
#include "v4acl.hpp"

using v4acl::acl_ptr;

extern "C" nfs4_acl *
nfs4_acl_merge_inherited(const nfs4_acl *parent, const nfs4_acl *acl,
    int is_dir)
{
	acl_ptr out(nfs4_acl_new(is_dir ? 1 : 0));
	if (!out) {
		errno = ENOMEM;
		return nullptr;
	}
	out->acl_flags = acl != nullptr ? acl->acl_flags : 0;

	bool placed = false;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if ((ace->flags & ACE_FLAG_INHERITED) == 0) {
			if (nfs4_acl_append_copy(out.get(), ace) != 0)
				return nullptr;
			continue;
		}
		/* The new inherited entries stand where the old ones began. */
		if (!placed) {
			if (!copy_inheritable_entries(parent, out.get(),
			        is_dir))
				return nullptr;
			placed = true;
		}
	}
	if (!placed && !copy_inheritable_entries(parent, out.get(), is_dir))
		return nullptr;
	return out.release();
}
