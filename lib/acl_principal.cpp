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

#include "principal_id.h"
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
 * Longer than any name a user database gives out; a longer one never
 * reaches a look-up, as some name services abort on huge names.
 */
constexpr size_t PRINCIPAL_MAX = 256;
/* How much of a principal beyond PRINCIPAL_MAX a message quotes. */
constexpr int QUOTED_MAX = 100;

/*
 * The id that name stands for: a number as read_id reads it (so an
 * account named by digits alone is never looked up), else the gid or uid
 * of that account.  Returns 0, ENOMEM, or EINVAL when there is no such
 * account, the number names no id or the name is too long to look up.
 */
int
resolve_name(const char *name, bool group, int32_t *id)
{
	if (strnlen(name, PRINCIPAL_MAX + 1) > PRINCIPAL_MAX)
		return EINVAL;
	switch (v4acl::detail::read_id(name, id)) {
	case v4acl::detail::number_form::id:
		return 0;
	case v4acl::detail::number_form::invalid:
		return EINVAL;
	case v4acl::detail::number_form::none:
		break;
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

bool
is_digit(char c)
{
	return c >= '0' && c <= '9';
}

} // namespace

v4acl::detail::number_form
v4acl::detail::read_id(const char *text, int32_t *id)
{
	/* What strtoul would take for a number is judged as one. */
	const char *p = text + strspn(text, " \t\n\v\f\r");
	const bool blanks = p != text;
	const char sign = *p == '+' || *p == '-' ? *p++ : '\0';
	if (!is_digit(*p))
		return number_form::none;
	/* Past 2^32 the value is out of range whatever follows. */
	uint64_t value = 0;
	for (; is_digit(*p); p++) {
		if (value <= UINT32_MAX)
			value = value * 10 + static_cast<uint64_t>(*p - '0');
	}
	if (*p != '\0')
		return number_form::none;
	if (blanks || sign == '+')
		return number_form::invalid;
	/*
	 * Neither form reaches -1 (4294967295): all bits set is nobody's id,
	 * it means "no id" in the records.
	 */
	if (sign == '-') {
		if (value < 2 || value > uint64_t{1} << 31)
			return number_form::invalid;
		*id = static_cast<int32_t>(-static_cast<int64_t>(value));
		return number_form::id;
	}
	if (value >= UINT32_MAX)
		return number_form::invalid;
	*id = static_cast<int32_t>(static_cast<uint32_t>(value));
	return number_form::id;
}

void
v4acl::detail::note_invalid_principal(const char *what, const char *text)
{
	if (strnlen(text, PRINCIPAL_MAX + 1) > PRINCIPAL_MAX)
		note_keep_errno("acl_nfs4_set_who(): %s [%.*s...] is invalid\n",
		    what, QUOTED_MAX, text);
	else
		note_keep_errno("acl_nfs4_set_who(): %s [%s] is invalid\n",
		    what, text);
}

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
	/* An account whose id is all bits set is as good as none. */
	if (err != 0 || value == -1) {
		v4acl::detail::note_invalid_principal("name", name);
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
