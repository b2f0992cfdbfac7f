/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The ACL and entry records: creation, the entry list, the trivial bit and
 * the ACL-flag words; and where the library's messages go.
 */
#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <bsd/string.h>

#include "v4acl.h"
#include "warn.h"

using v4acl::detail::note_keep_errno;
using v4acl::detail::warnx_keep_errno;

const struct aclflag_desc aclflag_table[] = {
    {ACL_FLAG_AUTO_INHERIT, "auto-inherit"},
    {ACL_FLAG_PROTECTED, "protected"},
    {ACL_FLAG_DEFAULTED, "defaulted"},
    {0, "none"},
};

/* "auto-inherit,protected,defaulted" and its NUL, with room to spare. */
static constexpr size_t ACLFLAG_TEXT_SIZE = 34;

extern "C" nfs4_acl *
nfs4_acl_new(int is_dir)
{
	/* malloc and memset: calloc bypasses the allocator's per-thread cache. */
	auto *acl = static_cast<nfs4_acl *>(malloc(sizeof(nfs4_acl)));
	if (acl == nullptr)
		return nullptr;
	memset(acl, 0, sizeof(*acl));
	acl->is_dir = is_dir;
	acl->entries.tqh_first = nullptr;
	acl->entries.tqh_last = &acl->entries.tqh_first;
	return acl;
}

extern "C" void
nfs4_acl_free(nfs4_acl *acl)
{
	if (acl == nullptr)
		return;
	/* Nothing reads the list again: no unlinking, entry by entry. */
	for (nfs4_ace *ace = acl->entries.tqh_first; ace != nullptr;) {
		nfs4_ace *next = ace->link.tqe_next;
		free(ace);
		ace = next;
	}
	free(acl);
}

extern "C" nfs4_ace *
nfs4_ace_new(int is_dir, uint32_t type, uint32_t flags, uint32_t access_mask,
    uint32_t tag, int32_t id)
{
	/* Every field is set below: no need to zero the block first. */
	auto *ace = static_cast<nfs4_ace *>(malloc(sizeof(nfs4_ace)));
	if (ace == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}
	/* Only a directory's entries may be inherited by anything. */
	if (!is_dir && (flags & ACE_FLAG_INHERITANCE) != 0) {
		free(ace);
		errno = EINVAL;
		return nullptr;
	}
	ace->type = type;
	ace->tag = tag;
	ace->id = id;
	ace->flags = flags;
	ace->access_mask = access_mask & ACE_MASK_ALL;
	/* A new entry is in no list. */
	ace->link.tqe_next = nullptr;
	ace->link.tqe_prev = nullptr;
	return ace;
}

extern "C" int
nfs4_acl_insert(nfs4_acl *acl, nfs4_ace *ace, uint32_t index)
{
	if (acl == nullptr || ace == nullptr || index > acl->naces) {
		errno = E2BIG;
		warnx_keep_errno(
		    "insert ace at acl; %p, ace: %p, index: [%d], naces: [%d]\n",
		    static_cast<void *>(acl), static_cast<void *>(ace),
		    static_cast<int>(index),
		    acl == nullptr ? 0 : static_cast<int>(acl->naces));
		return -1;
	}

	nfs4_ace **link;
	if (index == 0)
		link = &acl->entries.tqh_first;
	else if (index == acl->naces)
		link = acl->entries.tqh_last;
	else
		link = &nfs4_acl_get(acl, index - 1)->link.tqe_next;

	/* Link ace in at *link: before the entry that *link points at. */
	ace->link.tqe_next = *link;
	if (*link != nullptr)
		(*link)->link.tqe_prev = &ace->link.tqe_next;
	else
		acl->entries.tqh_last = &ace->link.tqe_next;
	*link = ace;
	ace->link.tqe_prev = link;

	acl->naces++;
	return 0;
}

extern "C" int
nfs4_acl_insert_copy(nfs4_acl *acl, const nfs4_ace *ace, uint32_t index)
{
	if (acl == nullptr || ace == nullptr) {
		errno = EINVAL;
		return -1;
	}
	/* Checked here, where nfs4_acl_insert would warn. */
	if (index > acl->naces) {
		errno = E2BIG;
		return -1;
	}
	nfs4_ace *copy = nfs4_ace_new(acl->is_dir, ace->type, ace->flags,
	    ace->access_mask, ace->tag, ace->id);
	if (copy == nullptr)
		return -1;
	/* Cannot fail now: both are there and the index is in range. */
	nfs4_acl_insert(acl, copy, index);
	return 0;
}

extern "C" int
nfs4_acl_append_copy(nfs4_acl *acl, const nfs4_ace *ace)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return -1;
	}
	return nfs4_acl_insert_copy(acl, ace, acl->naces);
}

extern "C" nfs4_ace *
nfs4_acl_get(const nfs4_acl *acl, uint32_t index)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	if (index >= acl->naces) {
		errno = E2BIG;
		return nullptr;
	}
	nfs4_ace *ace = acl->entries.tqh_first;
	while (index-- > 0 && ace != nullptr)
		ace = ace->link.tqe_next;
	return ace;
}

extern "C" int
nfs4_acl_remove(nfs4_acl *acl, nfs4_ace *ace)
{
	if (acl == nullptr || ace == nullptr)
		return -1;
	if (ace->link.tqe_next != nullptr)
		ace->link.tqe_next->link.tqe_prev = ace->link.tqe_prev;
	else
		acl->entries.tqh_last = ace->link.tqe_prev;
	*ace->link.tqe_prev = ace->link.tqe_next;
	free(ace);
	acl->naces--;
	return 0;
}

extern "C" int
nfs4_acl_remove_at(nfs4_acl *acl, uint32_t index)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return -1;
	}
	nfs4_ace *ace = nfs4_acl_get(acl, index);
	if (ace == nullptr)
		return -1;
	return nfs4_acl_remove(acl, ace);
}

extern "C" nfs4_ace *
nfs4_acl_first(const nfs4_acl *acl)
{
	return acl == nullptr ? nullptr : acl->entries.tqh_first;
}

extern "C" nfs4_ace *
nfs4_acl_next(nfs4_ace **cursor)
{
	if (cursor == nullptr || *cursor == nullptr)
		return nullptr;
	*cursor = (*cursor)->link.tqe_next;
	return *cursor;
}

extern "C" int
acl_is_trivial(const nfs4_acl *acl, int *trivial)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return -1;
	}
	*trivial = (acl->acl_flags & ACL_FLAG_TRIVIAL) != 0;
	return 0;
}

extern "C" bool
nfs4_aclflags_to_text(uint32_t flags, char **text)
{
	auto *buf = static_cast<char *>(calloc(1, ACLFLAG_TEXT_SIZE));
	if (buf == nullptr) {
		errno = ENOMEM;
		return false;
	}
	for (const aclflag_desc *row = aclflag_table; row->flag != 0; row++) {
		if ((flags & row->flag) == 0)
			continue;
		if (buf[0] != '\0')
			strlcat(buf, ",", ACLFLAG_TEXT_SIZE);
		strlcat(buf, row->name, ACLFLAG_TEXT_SIZE);
	}
	if (buf[0] == '\0')
		strlcpy(buf, "none", ACLFLAG_TEXT_SIZE);
	*text = buf;
	return true;
}

extern "C" nfs4_message_sink
nfs4_set_message_sink(nfs4_message_sink sink, void *arg)
{
	v4acl::detail::message_hook &hook = v4acl::detail::current_hook;
	nfs4_message_sink previous = hook.sink;
	hook = {sink, sink != nullptr ? arg : nullptr};
	return previous;
}

extern "C" nfs4_message_sink
nfs4_get_message_sink(void **arg)
{
	const v4acl::detail::message_hook &hook = v4acl::detail::current_hook;
	if (arg != nullptr)
		*arg = hook.arg;
	return hook.sink;
}
