/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Between ACLs and mode bits: the mode that an ACL grants, the entries
 * that express a mode, and what a new file or directory inherits.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "v4acl.h"
#include "warn.h"

using v4acl::detail::note_keep_errno;
using v4acl::detail::warnx_keep_errno;

namespace {

constexpr uint32_t OWNER_BASE_MASK = 0x1E0198;
constexpr uint32_t OTHER_BASE_MASK = 0x120088;
constexpr uint32_t READ_BITS = ACE_MASK_READ_DATA;
constexpr uint32_t WRITE_BITS =
    ACE_MASK_WRITE_DATA | ACE_MASK_APPEND_DATA | ACE_MASK_DELETE_CHILD;
constexpr uint32_t EXECUTE_BITS = ACE_MASK_EXECUTE;

/* The mode bits for read, write and execute of one principal kind. */
struct class_bits {
	uint32_t read, write, execute;
};

constexpr class_bits OWNER_CLASS = {0400, 0200, 0100};
constexpr class_bits GROUP_CLASS = {040, 020, 010};
constexpr class_bits OTHERS_CLASS = {04, 02, 01};
/* What an everyone@ entry grants reaches all three classes. */
constexpr class_bits EVERYONE_CLASS = {0444, 0222, 0111};

/*
 * Appends an entry of a special principal.  Mode entries carry no
 * inheritance flags, so the check against acl's own directory flag is
 * the one that the caller's would be.
 */
bool
append(nfs4_acl *acl, uint32_t type, uint32_t flags, uint32_t mask,
    uint32_t tag)
{
	nfs4_ace ace{};
	ace.type = type;
	ace.tag = tag;
	ace.id = -1;
	ace.flags = flags;
	ace.access_mask = mask;
	return nfs4_acl_append_copy(acl, &ace) == 0;
}

uint32_t
mask_for(uint32_t mode, uint32_t base, const class_bits &c)
{
	uint32_t mask = base;
	if (mode & c.read)
		mask |= READ_BITS;
	if (mode & c.write)
		mask |= WRITE_BITS;
	if (mode & c.execute)
		mask |= EXECUTE_BITS;
	return mask;
}

} // namespace

extern "C" bool
nfs4_acl_to_mode(uint32_t *mode, const nfs4_acl *acl)
{
	uint32_t allowed = 0, denied = 0;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if (ace->type > ACE_TYPE_DENY) {
			note_keep_errno("Invalid ACE type: %d\n",
			    static_cast<int>(ace->type));
			continue;
		}
		const class_bits *c;
		switch (ace->tag) {
		case ACE_TAG_OWNER:
			c = &OWNER_CLASS;
			break;
		case ACE_TAG_GROUP:
			c = &GROUP_CLASS;
			break;
		case ACE_TAG_EVERYONE:
			c = &EVERYONE_CLASS;
			break;
		default:
			/* Named principals have no place in the mode. */
			continue;
		}
		uint32_t bits = 0;
		if (ace->access_mask & ACE_MASK_READ_DATA)
			bits |= c->read;
		if (ace->access_mask & ACE_MASK_WRITE_DATA)
			bits |= c->write;
		if (ace->access_mask & ACE_MASK_EXECUTE)
			bits |= c->execute;
		(ace->type == ACE_TYPE_ALLOW ? allowed : denied) |= bits;
	}
	/* A deny wins wherever it stands in the list. */
	if (mode != nullptr)
		*mode |= allowed & ~denied;
	return true;
}

extern "C" bool
copy_inheritable_entries(const nfs4_acl *parent, nfs4_acl *target, bool is_dir)
{
	if (target == nullptr)
		return false;
	constexpr uint32_t inherit_any =
	    ACE_FLAG_FILE_INHERIT | ACE_FLAG_DIRECTORY_INHERIT;
	for (nfs4_ace *ace = nfs4_acl_first(parent); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if ((ace->flags & inherit_any) == 0 ||
		    ace->type > ACE_TYPE_DENY)
			continue;
		uint32_t flags = ace->flags;
		bool propagates = (flags & ACE_FLAG_NO_PROPAGATE_INHERIT) == 0;
		if (is_dir && propagates &&
		    (flags & ACE_FLAG_DIRECTORY_INHERIT) == 0) {
			/*
			 * Meant for files: passes on to those beneath without
			 * granting or denying anything on this directory.
			 */
			flags |= ACE_FLAG_INHERIT_ONLY;
		} else if (is_dir && propagates) {
			/* Takes effect here and passes on further down. */
			flags &= ~ACE_FLAG_INHERIT_ONLY;
		} else if (is_dir ? (flags & ACE_FLAG_DIRECTORY_INHERIT) != 0 :
		                    (flags & ACE_FLAG_FILE_INHERIT) != 0) {
			/* Takes effect here and inheritance stops. */
			flags &= ~ACE_FLAG_INHERITANCE;
		} else {
			continue;
		}
		flags |= ACE_FLAG_INHERITED;

		nfs4_ace *copy = nfs4_ace_new(is_dir ? 1 : 0, ace->type, flags,
		    ace->access_mask, ace->tag, ace->id);
		if (copy == nullptr)
			return false;
		if (nfs4_acl_insert(target, copy, target->naces) != 0) {
			free(copy);
			return false;
		}
	}
	return true;
}

extern "C" bool
calculate_inherited_acl(const nfs4_acl *parent, nfs4_acl *target, uint32_t mode,
    bool parent_only, int is_dir)
{
	if (target == nullptr || (parent_only && parent == nullptr)) {
		errno = EINVAL;
		return false;
	}
	uint32_t owner = mask_for(mode, OWNER_BASE_MASK, OWNER_CLASS);
	uint32_t group = mask_for(mode, OTHER_BASE_MASK, GROUP_CLASS);
	uint32_t everyone = mask_for(mode, OTHER_BASE_MASK, OTHERS_CLASS);

	if (parent_only)
		return copy_inheritable_entries(parent, target, is_dir != 0);

	/*
	 * The owner also matches group@ (as a member) and everyone@, so what
	 * those may do and the owner may not is denied to the owner up front;
	 * likewise for the group against everyone@.  That group@ deny would
	 * also hit an owner in the group, so the part of it the owner may do
	 * is allowed to the owner before it.
	 */
	uint32_t f = (group | everyone) & ~owner;
	uint32_t g = everyone & ~group;
	uint32_t a = g & ~f;
	const struct {
		uint32_t mask, type, flags, tag;
	} denials[] = {
	    {a, ACE_TYPE_ALLOW, 0, ACE_TAG_OWNER},
	    {f, ACE_TYPE_DENY, 0, ACE_TAG_OWNER},
	    {g, ACE_TYPE_DENY, ACE_FLAG_IDENTIFIER_GROUP, ACE_TAG_GROUP},
	};
	for (const auto &d : denials) {
		if (d.mask != 0 &&
		    !append(target, d.type, d.flags, d.mask, d.tag))
			return false;
	}

	if (parent != nullptr &&
	    !copy_inheritable_entries(parent, target, is_dir != 0))
		return false;

	return append(target, ACE_TYPE_ALLOW, 0, owner, ACE_TAG_OWNER) &&
	    append(target, ACE_TYPE_ALLOW, ACE_FLAG_IDENTIFIER_GROUP, group,
	        ACE_TAG_GROUP) &&
	    append(target, ACE_TYPE_ALLOW, 0, everyone, ACE_TAG_EVERYONE);
}

extern "C" nfs4_acl *
nfs4_acl_make_trivial(const nfs4_acl *acl)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	uint32_t mode = 0;
	nfs4_acl_to_mode(&mode, acl);

	nfs4_acl *trivial = nfs4_acl_new(acl->is_dir);
	if (trivial == nullptr)
		return nullptr;
	if (!calculate_inherited_acl(nullptr, trivial, mode, false,
	        acl->is_dir)) {
		note_keep_errno("Failed to calculate_inherited_acl: %s\n",
		    strerror(errno));
		nfs4_acl_free(trivial);
		return nullptr;
	}
	return trivial;
}
