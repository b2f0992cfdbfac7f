/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Support unit: the permission and flag vocabularies with their compact and
 * verbose forms, principal resolution through the passwd and group
 * databases, and the parsers that read entry and ACL-flag text back.
 */
#include <err.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bsd/string.h>

#include <memory>

#include "v4acl.h"
#include "v4acl_owners.h"

const struct flag_desc perm_table[] = {
	{ACE_MASK_READ_DATA, "read_data", 'r'},
	{ACE_MASK_WRITE_DATA, "write_data", 'w'},
	{ACE_MASK_EXECUTE, "execute", 'x'},
	{ACE_MASK_APPEND_DATA, "append_data", 'p'},
	{ACE_MASK_DELETE_CHILD, "delete_child", 'D'},
	{ACE_MASK_DELETE, "delete", 'd'},
	{ACE_MASK_READ_ATTRIBUTES, "read_attributes", 'a'},
	{ACE_MASK_WRITE_ATTRIBUTES, "write_attributes", 'A'},
	{ACE_MASK_READ_NAMED_ATTRS, "read_xattr", 'R'},
	{ACE_MASK_WRITE_NAMED_ATTRS, "write_xattr", 'W'},
	{ACE_MASK_READ_ACL, "read_acl", 'c'},
	{ACE_MASK_WRITE_ACL, "write_acl", 'C'},
	{ACE_MASK_WRITE_OWNER, "write_owner", 'o'},
	{ACE_MASK_SYNCHRONIZE, "synchronize", 's'},
	/* Named sets, for the parsers only: their bits print above. */
	{0x1F01FF, "full_set", 0},
	{0x1301FF, "modify_set", 0},
	{0x20089, "read_set", 0},
	{0x116, "write_set", 0},
	{0, nullptr, 0},
};

const struct flag_desc flag_table[] = {
	{ACE_FLAG_FILE_INHERIT, "file_inherit", 'f'},
	{ACE_FLAG_DIRECTORY_INHERIT, "dir_inherit", 'd'},
	{ACE_FLAG_INHERIT_ONLY, "inherit_only", 'i'},
	{ACE_FLAG_NO_PROPAGATE_INHERIT, "no_propagate", 'n'},
	{ACE_FLAG_SUCCESSFUL_ACCESS, "successfull_access", 'S'},
	{ACE_FLAG_FAILED_ACCESS, "failed_access", 'F'},
	{ACE_FLAG_INHERITED, "inherited", 'I'},
	{0, nullptr, 0},
};

/* Scratch space of one passwd or group look-up. */
static constexpr size_t LOOKUP_BUFSIZE = 65536;

namespace {

using char_ptr = v4acl::malloc_ptr<char>;

/* The name of uid or gid, or null when there is none or no memory. */
char_ptr
lookup_name(uint32_t id, bool group)
{
	char_ptr scratch(static_cast<char *>(calloc(1, LOOKUP_BUFSIZE)));
	if (!scratch)
		return nullptr;
	const char *name = nullptr;
	if (group) {
		struct group gr, *found = nullptr;
		if (getgrgid_r(id, &gr, scratch.get(), LOOKUP_BUFSIZE,
		        &found) == 0 && found != nullptr)
			name = found->gr_name;
	} else {
		struct passwd pw, *found = nullptr;
		if (getpwuid_r(id, &pw, scratch.get(), LOOKUP_BUFSIZE,
		        &found) == 0 && found != nullptr)
			name = found->pw_name;
	}
	return char_ptr(name == nullptr ? nullptr : strdup(name));
}

} // namespace

extern "C" int
format_flags_compact(char *buf, size_t size, int bits,
    const struct flag_desc *table)
{
	size_t n = 0;
	while (table[n].letter != 0)
		n++;
	if (size < n + 1)
		return -1;
	for (size_t i = 0; i < n; i++)
		buf[i] = (static_cast<uint32_t>(bits) & table[i].bits) ?
		    table[i].letter : '-';
	buf[n] = '\0';
	return 0;
}

extern "C" int
format_flags_verbose(char *buf, size_t size, int bits,
    const struct flag_desc *table)
{
	/* Each scan takes the first row sharing a bit, so names print once. */
	uint32_t left = static_cast<uint32_t>(bits);
	size_t len = 0;
	for (;;) {
		const flag_desc *row = table;
		while (row->name != nullptr && (row->bits & left) == 0)
			row++;
		if (row->name == nullptr)
			break;
		size_t nlen = strlen(row->name);
		if (len + nlen + 1 >= size)
			return -1;
		memcpy(buf + len, row->name, nlen);
		buf[len + nlen] = '/';
		len += nlen + 1;
		left &= ~row->bits;
	}
	if (len > 0) {
		buf[len - 1] = '\0';
	} else {
		if (size == 0)
			return -1;
		buf[0] = '\0';
	}
	return 0;
}

extern "C" int
format_perms(char *buf, size_t size, int mask, int verbose)
{
	return verbose ? format_flags_verbose(buf, size, mask, perm_table) :
	    format_flags_compact(buf, size, mask, perm_table);
}

extern "C" int
format_ace_flags(char *buf, size_t size, int flags, int verbose)
{
	return verbose ? format_flags_verbose(buf, size, flags, flag_table) :
	    format_flags_compact(buf, size, flags, flag_table);
}

extern "C" int
acl_nfs4_get_who(const nfs4_ace *ace, int32_t *id, char *who_str,
    size_t size)
{
	if (ace == nullptr) {
		errno = EINVAL;
		return -1;
	}

	const char *text;
	char_ptr name;
	switch (ace->tag) {
	case ACE_TAG_OWNER:
		text = "OWNER@";
		break;
	case ACE_TAG_GROUP:
		text = "GROUP@";
		break;
	case ACE_TAG_EVERYONE:
		text = "EVERYONE@";
		break;
	case ACE_TAG_ID:
		if (id != nullptr)
			*id = ace->id;
		if (who_str == nullptr)
			return 0;
		name = lookup_name(static_cast<uint32_t>(ace->id),
		    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0);
		if (!name) {
			/* No name: the number stands in for it. */
			if (size > 0)
				snprintf(who_str, size, "%d", ace->id);
			return 0;
		}
		text = name.get();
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
		fprintf(stderr, "acl_nfs4_get_who(): truncated who_str\n");
		errno = EINVAL;
		return -1;
	}
	memcpy(who_str, text, len + 1);
	return 0;
}

/* Text parsing: entries, their fields, principals and ACL-flag words. */

namespace {

using v4acl::ace_ptr;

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
		        &found) != 0 || found == nullptr)
			return EINVAL;
		*id = static_cast<int32_t>(found->gr_gid);
	} else {
		struct passwd pw, *found = nullptr;
		if (getpwnam_r(name, &pw, scratch.get(), LOOKUP_BUFSIZE,
		        &found) != 0 || found == nullptr)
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
		fprintf(stderr,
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
		fprintf(stderr, "acl_nfs4_set_who(): name [%s] is invalid\n",
		    name);
		errno = EINVAL;
		return -1;
	}
	ace->tag = ACE_TAG_ID;
	ace->id = value;
	return 0;
}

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
		warnx("malformed ACL: \"%s\" field contains invalid flag "
		      "\"%s\"", field_name, token);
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
			warnx("malformed ACL: \"%s\" field contains invalid "
			      "flag \"%c\"", field_name, *c);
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
	ace_ptr ace(nfs4_ace_new(is_dir, ACE_TYPE_ALLOW, 0, 0, ACE_TAG_OWNER,
	    -1));
	if (!ace) {
		int saved = errno;
		fprintf(stderr, "Failed to create new entry\n");
		errno = saved;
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

	uint32_t special = 0;
	if (strcmp(word, "owner@") == 0) {
		special = ACE_TAG_OWNER;
	} else if (strcmp(word, "group@") == 0) {
		ace->flags |= ACE_FLAG_IDENTIFIER_GROUP;
		special = ACE_TAG_GROUP;
	} else if (strcmp(word, "everyone@") == 0) {
		special = ACE_TAG_EVERYONE;
	} else if (strcmp(word, "user") == 0 || strcmp(word, "u") == 0) {
		/* named user */
	} else if (strcmp(word, "group") == 0 || strcmp(word, "g") == 0) {
		/* The bit makes the qualifier a group name. */
		ace->flags |= ACE_FLAG_IDENTIFIER_GROUP;
	} else {
		warnx("malformed ACL: invalid \"tag\" field");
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
			warnx("malformed ACL: empty \"qualifier\" field");
			return fail_invalid();
		}
		if (acl_nfs4_set_who(ace.get(), ACE_TAG_ID, qualifier,
		        nullptr) != 0)
			return fail_invalid();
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

	static const char *const type_words[] = {"allow", "deny", "audit",
	    "alarm"};
	const char *type = take_field(&rest);
	for (uint32_t t = 0; t < 4; t++) {
		if (strcmp(type, type_words[t]) == 0) {
			ace->type = t;
			return ace.release();
		}
	}
	warnx("malformed ACL: invalid \"type\" field");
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
			warnx("%s: invalid aclflag", word);
			errno = EINVAL;
			return false;
		}
		word_bits |= row->flag;
	}
	*flags = word_bits;
	return true;
}
