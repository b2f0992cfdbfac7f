/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Bringing the inherited entries of an existing ACL up to date with its
 * parent directory's ACL, as a tree walk propagates inheritance.
 */
#include <errno.h>
#include <stdlib.h>

#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using v4acl::acl_ptr;

/* Appends a copy of ace, checked against acl's directory flag. */
bool
append_copy(nfs4_acl *acl, const nfs4_ace *ace)
{
	nfs4_ace *copy = nfs4_ace_new(acl->is_dir, ace->type, ace->flags,
	    ace->access_mask, ace->tag, ace->id);
	if (copy == nullptr)
		return false;
	if (nfs4_acl_insert(acl, copy, acl->naces) != 0) {
		int saved = errno;
		free(copy);
		errno = saved;
		return false;
	}
	return true;
}

} // namespace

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
			if (!append_copy(out.get(), ace))
				return nullptr;
			continue;
		}
		/* The new inherited entries stand where the old ones began. */
		if (!placed) {
			if (!copy_inheritable_entries(parent, out.get(), is_dir))
				return nullptr;
			placed = true;
		}
	}
	if (!placed && !copy_inheritable_entries(parent, out.get(), is_dir))
		return nullptr;
	return out.release();
}
