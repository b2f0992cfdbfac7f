/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The operations of setnfs4acl on one file's ACL.  Entries are matched by
 * principal, type and flags; the identifier-group bit counts only where it
 * tells a named user from a named group, since group@ is group@ with or
 * without it.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "set_ops.h"

namespace {

using v4acl::acl_ptr;

constexpr uint32_t ACL_FLAG_WORDS =
    ACL_FLAG_AUTO_INHERIT | ACL_FLAG_PROTECTED | ACL_FLAG_DEFAULTED;

bool
same_principal(const nfs4_ace *a, const nfs4_ace *b)
{
	if (a->tag != b->tag)
		return false;
	return a->tag != ACE_TAG_ID ||
	    (a->id == b->id &&
		(a->flags & ACE_FLAG_IDENTIFIER_GROUP) ==
		    (b->flags & ACE_FLAG_IDENTIFIER_GROUP));
}

bool
same_slot(const nfs4_ace *a, const nfs4_ace *b)
{
	constexpr uint32_t flags = ~uint32_t{ACE_FLAG_IDENTIFIER_GROUP};
	return same_principal(a, b) && a->type == b->type &&
	    (a->flags & flags) == (b->flags & flags);
}

bool
same_entry(const nfs4_ace *a, const nfs4_ace *b)
{
	return same_slot(a, b) && a->access_mask == b->access_mask;
}

/* A copy of ace for acl, inserted at index; the creation check is ours. */
bool
insert_copy(nfs4_acl *acl, const nfs4_ace *ace, uint32_t index,
    uint32_t flags)
{
	nfs4_ace *copy = nfs4_ace_new(1, ace->type, flags, ace->access_mask,
	    ace->tag, ace->id);
	if (copy == nullptr)
		return false;
	if (nfs4_acl_insert(acl, copy, index) != 0) {
		free(copy);
		return false;
	}
	return true;
}

acl_ptr
copy_acl(const nfs4_acl *from, int is_dir)
{
	acl_ptr acl(nfs4_acl_new(is_dir));
	if (!acl)
		return nullptr;
	for (nfs4_ace *ace = nfs4_acl_first(from); ace != nullptr;
	     nfs4_acl_next(&ace))
		if (!insert_copy(acl.get(), ace, acl->naces, ace->flags))
			return nullptr;
	return acl;
}

/*
 * The given entries as they apply to a non-directory beneath a directory
 * operand: no inherit-only entries, no inheritance flags.
 */
acl_ptr
entries_for_file(const nfs4_acl *given)
{
	acl_ptr acl(nfs4_acl_new(1));
	if (!acl)
		return nullptr;
	for (nfs4_ace *ace = nfs4_acl_first(given); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if (ace->flags & ACE_FLAG_INHERIT_ONLY)
			continue;
		if (!insert_copy(acl.get(), ace, acl->naces,
			ace->flags & ~uint32_t{ACE_FLAG_INHERITANCE}))
			return nullptr;
	}
	return acl;
}

/* The entry as the user would write it, for messages. */
std::string
entry_text(const nfs4_ace *ace)
{
	char buf[1024];
	if (format_entry(buf, sizeof(buf), ace, 0) != 0)
		return "?";
	std::string text(buf);
	size_t first = text.find_first_not_of(' ');
	text.erase(0, first);
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text;
}

bool
fail(std::string &why, std::string text)
{
	why = std::move(text);
	return false;
}

bool
remove_entries(nfs4_acl *acl, const nfs4_acl *given, std::string &why)
{
	for (nfs4_ace *g = nfs4_acl_first(given); g != nullptr;
	     nfs4_acl_next(&g)) {
		bool found = false;
		nfs4_ace *ace = nfs4_acl_first(acl);
		while (ace != nullptr) {
			nfs4_ace *next = ace->link.tqe_next;
			if (same_entry(ace, g)) {
				nfs4_acl_remove(acl, ace);
				found = true;
			}
			ace = next;
		}
		if (!found)
			return fail(why, "no entry matches " + entry_text(g));
	}
	return true;
}

bool
modify_entries(nfs4_acl *acl, const nfs4_acl *given)
{
	/* Only the entries that were there count as matches. */
	const uint32_t old_count = acl->naces;
	uint32_t inserted = 0;
	for (nfs4_ace *g = nfs4_acl_first(given); g != nullptr;
	     nfs4_acl_next(&g)) {
		bool found = false;
		uint32_t i = 0;
		for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
		     nfs4_acl_next(&ace), i++) {
			if (i >= inserted && i < inserted + old_count &&
			    same_slot(ace, g)) {
				ace->access_mask = g->access_mask;
				found = true;
			}
		}
		if (!found) {
			if (!insert_copy(acl, g, inserted, g->flags))
				return false;
			inserted++;
		}
	}
	return true;
}

} // namespace

bool
needs_current(const set_request &req)
{
	switch (req.op) {
	case set_op::set:
	case set_op::strip:
		return false;
	default:
		return true;
	}
}

acl_ptr
compute_acl(const set_request &req, const nfs4_acl *current,
    uint32_t current_flags, const struct stat &st, bool beneath,
    std::string &why)
{
	const int is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
	acl_ptr adapted;
	const nfs4_acl *given = req.entries.get();
	if (given != nullptr && beneath && !is_dir) {
		adapted = entries_for_file(given);
		if (!adapted)
			goto no_memory;
		given = adapted.get();
	}

	{
		acl_ptr acl;
		switch (req.op) {
		case set_op::strip:
			acl.reset(nfs4_acl_new(is_dir));
			if (!acl || !calculate_inherited_acl(nullptr, acl.get(),
					st.st_mode, false, is_dir))
				goto no_memory;
			acl->acl_flags = ACL_FLAG_TRIVIAL;
			return acl;
		case set_op::set:
			acl = copy_acl(given, is_dir);
			break;
		default:
			acl = copy_acl(current, is_dir);
			break;
		}
		if (!acl)
			goto no_memory;
		acl->acl_flags = current_flags;

		switch (req.op) {
		case set_op::add:
			if (req.position > acl->naces) {
				why = "position " + std::to_string(req.position) +
				    " is beyond the " + std::to_string(acl->naces) +
				    " entries";
				return nullptr;
			}
			{
				uint32_t at = req.position;
				for (nfs4_ace *g = nfs4_acl_first(given);
				     g != nullptr; nfs4_acl_next(&g))
					if (!insert_copy(acl.get(), g, at++,
						g->flags))
						goto no_memory;
			}
			break;
		case set_op::remove:
			if (!remove_entries(acl.get(), given, why))
				return nullptr;
			break;
		case set_op::remove_at:
			if (req.position >= acl->naces) {
				why = "there is no entry at position " +
				    std::to_string(req.position) + " of " +
				    std::to_string(acl->naces);
				return nullptr;
			}
			nfs4_acl_remove_at(acl.get(), req.position);
			break;
		case set_op::modify:
			if (!modify_entries(acl.get(), given))
				goto no_memory;
			break;
		default:
			break;
		}
		return acl;
	}

no_memory:
	why = strerror(errno != 0 ? errno : ENOMEM);
	return nullptr;
}

bool
acl_fits(const nfs4_acl *acl, bool is_dir, std::string &why)
{
	if (acl->naces == 0)
		return fail(why, "the ACL would have no entries left");
	if (acl->naces > NFS4_XATTR_MAX_ACES)
		return fail(why, "the ACL would have " +
		    std::to_string(acl->naces) + " entries, more than " +
		    std::to_string(NFS4_XATTR_MAX_ACES));
	if (!is_dir) {
		for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
		     nfs4_acl_next(&ace))
			if (ace->flags & ACE_FLAG_INHERITANCE)
				return fail(why, "inheritance flags on a "
				    "non-directory: " + entry_text(ace));
	}
	return true;
}

uint32_t
result_flags(const set_request &req, uint32_t flags, bool entries_changed)
{
	/* -b makes the trivial ACL: its bit stays. */
	if (entries_changed && req.op != set_op::strip)
		flags &= ~uint32_t{ACL_FLAG_TRIVIAL};
	if (req.acl_flags_given)
		flags = (flags & ~ACL_FLAG_WORDS) | req.acl_flags;
	return flags;
}
