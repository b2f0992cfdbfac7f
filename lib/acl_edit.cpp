/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Comparing entries and ACLs, and editing an ACL in place: replacing an
 * entry, inserting one given as text, replacing every entry like a given
 * one.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::note_keep_errno;
using v4acl::detail::warnx_keep_errno;

namespace {

using v4acl::ace_ptr;

} // namespace

extern "C" bool
nfs4_ace_equal(const nfs4_ace *a, const nfs4_ace *b)
{
	return a->type == b->type && a->tag == b->tag && a->flags == b->flags &&
	    a->access_mask == b->access_mask && a->id == b->id;
}

extern "C" bool
nfs4_acl_equal(const nfs4_acl *a, const nfs4_acl *b)
{
	if (a->naces != b->naces)
		return false;
	/* Equal counts mean lists of equal length: both walks end together. */
	nfs4_ace *x = nfs4_acl_first(a);
	nfs4_ace *y = nfs4_acl_first(b);
	for (; x != nullptr && y != nullptr; nfs4_acl_next(&x)) {
		if (!nfs4_ace_equal(x, y))
			return false;
		nfs4_acl_next(&y);
	}
	return true;
}

extern "C" int
nfs4_acl_replace_entry(nfs4_acl *acl, nfs4_ace *old_ace, nfs4_ace *new_ace)
{
	if (acl == nullptr || old_ace == nullptr || new_ace == nullptr)
		return -1;
	/* new_ace takes over both of old_ace's links; naces stays. */
	new_ace->link.tqe_next = old_ace->link.tqe_next;
	if (new_ace->link.tqe_next != nullptr)
		new_ace->link.tqe_next->link.tqe_prev = &new_ace->link.tqe_next;
	else
		acl->entries.tqh_last = &new_ace->link.tqe_next;
	new_ace->link.tqe_prev = old_ace->link.tqe_prev;
	*new_ace->link.tqe_prev = new_ace;

	/* Back with the caller, in no list. */
	old_ace->link.tqe_next = nullptr;
	old_ace->link.tqe_prev = nullptr;
	return 0;
}

extern "C" int
nfs4_acl_add_text(nfs4_acl *acl, char *text, const uint32_t *index)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return -1;
	}
	ace_ptr ace(nfs4_ace_from_text(acl->is_dir, text));
	if (!ace) {
		note_keep_errno("failed to generate ACL entry\n");
		return -1;
	}
	int r = nfs4_acl_insert(acl, ace.get(), index ? *index : acl->naces);
	if (r != 0) {
		note_keep_errno("ACL action failed\n");
		return r;
	}
	ace.release();
	return 0;
}

/* Every entry equal to the one from_text gives becomes the one of to_text. */
extern "C" int
nfs4_acl_replace_matching(nfs4_acl *acl, char *from_text, char *to_text)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return -1;
	}
	ace_ptr from(nfs4_ace_from_text(acl->is_dir, from_text));
	if (!from)
		return -1;
	ace_ptr to(nfs4_ace_from_text(acl->is_dir, to_text));
	if (!to)
		return -1;

	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if (!nfs4_ace_equal(ace, from.get()))
			continue;
		/*
		 * A fresh copy, so that the creation check refuses inheritance
		 * flags that the parser lets through for a non-directory.
		 */
		nfs4_ace *copy = nfs4_ace_new(acl->is_dir, to->type, to->flags,
		    to->access_mask, to->tag, to->id);
		if (copy == nullptr)
			return -1;
		nfs4_acl_replace_entry(acl, ace, copy);
		free(ace);
		/* Go on after the copy, which may itself equal from. */
		ace = copy;
	}
	return 0;
}
