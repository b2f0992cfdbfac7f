/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Text parsers: entries in the colon-separated form, their permission and
 * flag fields (names or letters), and ACL-flag words.
 */
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "principal_id.h"
#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::note_keep_errno;
using v4acl::detail::warnx_keep_errno;

namespace {

using v4acl::ace_ptr;
using char_ptr = v4acl::malloc_ptr<char>;

/*
 * Cut *rest at its next ':' and return the part before it.  Without a ':'
 * the whole of *rest is the field and *rest becomes null: nothing remains,
 * which the grammar tells apart from an empty remainder.
 */
char *
take_field(char **rest)
{
	char *field = *rest;
	char *sep = strchr(field, ':');
	if (sep == nullptr) {
		*rest = nullptr;
	} else {
		*sep = '\0';
		*rest = sep + 1;
	}
	return field;
}

nfs4_ace *
fail_invalid()
{
	errno = EINVAL;
	return nullptr;
}

/*
 * What follows the type field when rest holds the permissions, flags and
 * type fields and more after them, or null.
 */
const char *
trailing_id(const char *rest)
{
	for (int colons = 0; rest != nullptr && colons < 3; colons++) {
		rest = strchr(rest, ':');
		if (rest != nullptr)
			rest++;
	}
	return rest;
}

/* The tag of a special principal's word, or 0 for any other word. */
uint32_t
special_tag(const char *word)
{
	for (uint32_t t = ACE_TAG_OWNER; t <= ACE_TAG_EVERYONE; t++)
		if (strcmp(word, ace_special_words[t]) == 0)
			return t;
	return 0;
}

/* Names first; only a field whose first token is no name reads as letters. */
int
parse_field(const char *field, uint32_t *bits, const flag_desc *table,
    const char *field_name)
{
	int not_names = 0;
	int r = parse_flags_verbose(field, bits, table, field_name, &not_names);
	if (r != 0 && not_names)
		r = parse_flags_compact(field, bits, table, field_name);
	return r;
}

} // namespace

extern "C" int
parse_flags_verbose(const char *field, uint32_t *bits,
    const struct flag_desc *table, const char *field_name, int *not_names)
{
	*bits = 0;
	*not_names = 0;
	char_ptr copy(strdup(field));
	if (!copy) {
		errno = ENOMEM;
		return -1;
	}
	bool first = true;
	for (char *rest = copy.get(); rest != nullptr; first = false) {
		char *token = strsep(&rest, "/:");
		bool found = false;
		for (const flag_desc *row = table; row->name; row++) {
			if (strcmp(row->name, token) == 0) {
				*bits |= row->bits;
				found = true;
			}
		}
		if (found)
			continue;
		/* A first token that is no name sends the field to letters. */
		if (first) {
			*not_names = 1;
			return -1;
		}
		warnx_keep_errno(
		    "malformed ACL: \"%s\" field contains invalid flag "
		    "\"%s\"",
		    field_name, token);
		return -1;
	}
	return 0;
}

extern "C" int
parse_flags_compact(const char *field, uint32_t *bits,
    const struct flag_desc *table, const char *field_name)
{
	*bits = 0;
	for (const char *c = field; *c != '\0'; c++) {
		if (*c == '-')
			continue;
		const flag_desc *row = table;
		while (row->name != nullptr && row->letter != *c)
			row++;
		if (row->name == nullptr) {
			warnx_keep_errno(
			    "malformed ACL: \"%s\" field contains invalid "
			    "flag \"%c\"",
			    field_name, *c);
			return -1;
		}
		*bits |= row->bits;
	}
	return 0;
}

extern "C" int
parse_perms(char *field, uint32_t *bits)
{
	return parse_field(field, bits, perm_table, "access permissions");
}

extern "C" int
parse_ace_flags(char *field, uint32_t *bits)
{
	return parse_field(field, bits, flag_table, "flags");
}

extern "C" nfs4_ace *
nfs4_ace_from_text(int is_dir, char *text)
{
	/*
	 * Created without flags, so the inheritance check cannot refuse it;
	 * the flags field is added afterwards without that check.
	 */
	ace_ptr ace(
	    nfs4_ace_new(is_dir, ACE_TYPE_ALLOW, 0, 0, ACE_TAG_OWNER, -1));
	if (!ace) {
		note_keep_errno("Failed to create new entry\n");
		return nullptr;
	}
	if (text == nullptr)
		return fail_invalid();

	char *rest = text;
	char *word = take_field(&rest);
	word += strspn(word, " \t");
	if (*word == '\0' && rest == nullptr) {
		errno = ENODATA;
		return nullptr;
	}

	uint32_t special = special_tag(word);
	if (special == ACE_TAG_GROUP) {
		ace->flags |= ACE_FLAG_IDENTIFIER_GROUP;
	} else if (special != 0) {
		/* owner@ or everyone@ */
	} else if (strcmp(word, "user") == 0 || strcmp(word, "u") == 0) {
		/* named user */
	} else if (strcmp(word, "group") == 0 || strcmp(word, "g") == 0) {
		/* The bit makes the qualifier a group name. */
		ace->flags |= ACE_FLAG_IDENTIFIER_GROUP;
	} else {
		warnx_keep_errno("malformed ACL: invalid \"tag\" field");
		return fail_invalid();
	}

	if (special != 0) {
		if (acl_nfs4_set_who(ace.get(), special, nullptr, nullptr) != 0)
			return fail_invalid();
	} else {
		if (rest == nullptr)
			return fail_invalid();
		char *qualifier = take_field(&rest);
		if (*qualifier == '\0') {
			warnx_keep_errno(
			    "malformed ACL: empty \"qualifier\" field");
			return fail_invalid();
		}
		/* The id that -i appends wins: the name is not looked up. */
		const char *id_text = trailing_id(rest);
		int32_t id;
		if (id_text == nullptr) {
			if (acl_nfs4_set_who(ace.get(), ACE_TAG_ID, qualifier,
			        nullptr) != 0)
				return fail_invalid();
		} else if (v4acl::detail::read_id(id_text, &id) ==
		    v4acl::detail::number_form::id) {
			acl_nfs4_set_who(ace.get(), ACE_TAG_ID, nullptr, &id);
		} else {
			v4acl::detail::note_invalid_principal("id", id_text);
			return fail_invalid();
		}
	}

	if (rest == nullptr)
		return fail_invalid();
	uint32_t bits;
	if (parse_perms(take_field(&rest), &bits) != 0)
		return fail_invalid();
	ace->access_mask = bits;

	if (rest == nullptr)
		return fail_invalid();
	/* The flags field is there only when a later ':' ends it. */
	if (strchr(rest, ':') != nullptr) {
		if (parse_ace_flags(take_field(&rest), &bits) != 0)
			return fail_invalid();
		ace->flags |= bits;
	}

	const char *type = take_field(&rest);
	for (uint32_t t = ACE_TYPE_ALLOW; t <= ACE_TYPE_ALARM; t++) {
		if (strcmp(type, ace_type_words[t]) == 0) {
			ace->type = t;
			return ace.release();
		}
	}
	warnx_keep_errno("malformed ACL: invalid \"type\" field");
	return fail_invalid();
}

extern "C" bool
nfs4_aclflags_from_text(char *text, uint32_t *flags)
{
	if (flags == nullptr) {
		errno = EINVAL;
		return false;
	}
	uint32_t word_bits = 0;
	for (char *rest = text; rest != nullptr;) {
		char *word = strsep(&rest, ",");
		/* The terminating row "none" carries no bit and is no word. */
		const aclflag_desc *row = aclflag_table;
		while (row->flag != 0 && strcmp(row->name, word) != 0)
			row++;
		if (row->flag == 0) {
			warnx_keep_errno("%s: invalid aclflag", word);
			errno = EINVAL;
			return false;
		}
		word_bits |= row->flag;
	}
	*flags = word_bits;
	return true;
}
