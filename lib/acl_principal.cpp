/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Principals: the name or id that an entry names, looked up in and
 * resolved through the passwd and group databases.
 */
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bsd/string.h>

#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::note_keep_errno;
using v4acl::detail::warnx_keep_errno;

static constexpr size_t LOOKUP_BUFSIZE = 65536;

namespace {

using char_ptr = v4acl::malloc_ptr<char>;

/* The name of uid or gid, or null when there is none or no memory. */
char_ptr
lookup_name(uint32_t id, bool group)
{
	char *name = nullptr;
	return char_ptr(
	    acl_nfs4_lookup_name(id, group, &name) == 1 ? name : nullptr);
}

/* word in ASCII capitals, whatever the locale, in out. */
const char *
upper(char (&out)[16], const char *word)
{
	size_t i = 0;
	for (; word[i] != '\0' && i + 1 < sizeof(out); i++) {
		char c = word[i];
		out[i] =
		    c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
	}
	out[i] = '\0';
	return out;
}

/* acl_nfs4_get_who, the names from names (null: looked up afresh). */
int
get_who(const nfs4_ace *ace, int32_t *id, char *who_str, size_t size,
    nfs4_name_source names, void *arg)
{
	if (ace == nullptr) {
		errno = EINVAL;
		return -1;
	}

	const char *text;
	char_ptr name;
	char special[16];
	switch (ace->tag) {
	case ACE_TAG_OWNER:
	case ACE_TAG_GROUP:
	case ACE_TAG_EVERYONE:
		/* This routine spells the special principals in capitals. */
		text = upper(special, ace_special_words[ace->tag]);
		break;
	case ACE_TAG_ID:
		if (id != nullptr)
			*id = ace->id;
		if (who_str == nullptr)
			return 0;
		if (names != nullptr) {
			text = names(arg, static_cast<uint32_t>(ace->id),
			    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0);
		} else {
			name = lookup_name(static_cast<uint32_t>(ace->id),
			    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0);
			text = name.get();
		}
		if (text == nullptr) {
			/* No name: the number stands in for it. */
			if (size > 0)
				snprintf(who_str, size, "%d", ace->id);
			return 0;
		}
		break;
	default:
		errno = EINVAL;
		return -1;
	}
	if (ace->tag != ACE_TAG_ID) {
		if (id != nullptr)
			*id = -1;
		if (who_str == nullptr)
			return 0;
	}

	size_t len = strlen(text);
	if (len > size) {
		errno = ERANGE;
		return -1;
	}
	if (len == size) {
		strlcpy(who_str, text, size);
		note_keep_errno("acl_nfs4_get_who(): truncated who_str\n");
		errno = EINVAL;
		return -1;
	}
	memcpy(who_str, text, len + 1);
	return 0;
}

} // namespace

extern "C" int
acl_nfs4_get_who(const nfs4_ace *ace, int32_t *id, char *who_str, size_t size)
{
	return get_who(ace, id, who_str, size, nullptr, nullptr);
}

extern "C" int
acl_nfs4_get_who_from(const nfs4_ace *ace, int32_t *id, char *who_str,
    size_t size, nfs4_name_source names, void *arg)
{
	return get_who(ace, id, who_str, size, names, arg);
}

namespace {

/*
 * The id that name stands for: a decimal number as it stands (so an
 * account named by digits alone is never looked up), else the gid or uid
 * of that account.  Returns 0, ENOMEM, or EINVAL when there is no such
 * account.
 */
int
resolve_name(const char *name, bool group, int32_t *id)
{
	char *end;
	unsigned long n = strtoul(name, &end, 10);
	if (end != name && *end == '\0') {
		*id = static_cast<int32_t>(static_cast<uint32_t>(n));
		return 0;
	}

	char_ptr scratch(static_cast<char *>(malloc(LOOKUP_BUFSIZE)));
	if (!scratch)
		return ENOMEM;
	if (group) {
		struct group gr, *found = nullptr;
		if (getgrnam_r(name, &gr, scratch.get(), LOOKUP_BUFSIZE,
		        &found) != 0 ||
		    found == nullptr)
			return EINVAL;
		*id = static_cast<int32_t>(found->gr_gid);
	} else {
		struct passwd pw, *found = nullptr;
		if (getpwnam_r(name, &pw, scratch.get(), LOOKUP_BUFSIZE,
		        &found) != 0 ||
		    found == nullptr)
			return EINVAL;
		*id = static_cast<int32_t>(found->pw_uid);
	}
	return 0;
}

} // namespace

extern "C" int
acl_nfs4_set_who(nfs4_ace *ace, uint32_t tag, const char *name,
    const int32_t *id)
{
	if (ace == nullptr) {
		errno = EINVAL;
		return -1;
	}
	switch (tag) {
	case ACE_TAG_OWNER:
	case ACE_TAG_GROUP:
	case ACE_TAG_EVERYONE:
		ace->tag = tag;
		ace->id = -1;
		return 0;
	case ACE_TAG_ID:
		break;
	default:
		errno = EINVAL;
		return -1;
	}

	if (name == nullptr && id == nullptr) {
		note_keep_errno(
		    "acl_nfs4_set_who(): no principal was provided\n");
		errno = EINVAL;
		return -1;
	}
	if (name == nullptr) {
		ace->tag = ACE_TAG_ID;
		ace->id = *id;
		return 0;
	}

	int32_t value = -1;
	int err = resolve_name(name,
	    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0, &value);
	if (err == ENOMEM) {
		errno = ENOMEM;
		return -1;
	}
	/* All bits set is nobody's id: it means "no id" in the records. */
	if (err != 0 || value == -1) {
		note_keep_errno("acl_nfs4_set_who(): name [%s] is invalid\n",
		    name);
		errno = EINVAL;
		return -1;
	}
	ace->tag = ACE_TAG_ID;
	ace->id = value;
	return 0;
}

extern "C" int
acl_nfs4_lookup_name(uint32_t id, bool group, char **name)
{
	if (name == nullptr) {
		errno = EINVAL;
		return -1;
	}
	*name = nullptr;
	/* The look-up writes what it reads back: no need to zero it. */
	char_ptr scratch(static_cast<char *>(malloc(LOOKUP_BUFSIZE)));
	if (!scratch)
		return -1;
	const char *found_name = nullptr;
	int r;
	if (group) {
		struct group gr, *found = nullptr;
		r = getgrgid_r(id, &gr, scratch.get(), LOOKUP_BUFSIZE, &found);
		if (r == 0 && found != nullptr)
			found_name = found->gr_name;
	} else {
		struct passwd pw, *found = nullptr;
		r = getpwuid_r(id, &pw, scratch.get(), LOOKUP_BUFSIZE, &found);
		if (r == 0 && found != nullptr)
			found_name = found->pw_name;
	}
	/* Some name services tell a missing id by ENOENT or ESRCH. */
	if (found_name == nullptr && (r == 0 || r == ENOENT || r == ESRCH))
		return 0;
	if (r != 0) {
		errno = r;
		return -1;
	}
	*name = strdup(found_name);
	return *name != nullptr ? 1 : -1;
}
