/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Text parsers: entries in the colon-separated form, their permission and
 * flag fields (names or letters), and ACL-flag words; for an entry that
 * does not parse, the field and token at fault.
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
char *
trailing_id(char *rest)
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

/* Why a field does not parse, and the token at fault within it. */
struct field_fault {
	nfs4_text_fault_reason reason = NFS4_FAULT_NONE;
	size_t offset = 0;
	size_t length = 0;
	int error = 0;
};

/* The bytes of the UTF-8 character at c, so that a fault quotes it whole. */
size_t
char_length(const char *c)
{
	const auto lead = static_cast<unsigned char>(*c);
	const size_t most = lead >= 0xF8 ? 1 :
	    lead >= 0xF0                 ? 4 :
	    lead >= 0xE0                 ? 3 :
	    lead >= 0xC0                 ? 2 :
	                                   1;
	size_t n = 1;
	while (n < most && (static_cast<unsigned char>(c[n]) & 0xC0) == 0x80)
		n++;
	return n;
}

int
read_words(const char *field, uint32_t *bits, const flag_desc *table,
    const char *field_name, int *not_names, field_fault *fault)
{
	*bits = 0;
	*not_names = 0;
	char_ptr copy(strdup(field));
	if (!copy) {
		errno = ENOMEM;
		fault->reason = NFS4_FAULT_SYSTEM;
		fault->error = ENOMEM;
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
		fault->reason = NFS4_FAULT_INVALID_WORD;
		fault->offset = static_cast<size_t>(token - copy.get());
		fault->length = strlen(token);
		return -1;
	}
	return 0;
}

int
read_letters(const char *field, uint32_t *bits, const flag_desc *table,
    const char *field_name, field_fault *fault)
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
			fault->reason = NFS4_FAULT_INVALID_LETTER;
			fault->offset = static_cast<size_t>(c - field);
			fault->length = char_length(c);
			return -1;
		}
		*bits |= row->bits;
	}
	return 0;
}

/* Names first; only a field whose first token is no name reads as letters. */
int
parse_field(const char *field, uint32_t *bits, const flag_desc *table,
    const char *field_name, field_fault *fault)
{
	int not_names = 0;
	int r = read_words(field, bits, table, field_name, &not_names, fault);
	if (r != 0 && not_names)
		r = read_letters(field, bits, table, field_name, fault);
	return r;
}

/*
 * The fault of one entry, kept as offsets from its start; each failing
 * path of the parser tells it once, right where it fails.
 */
class entry_fault {
public:
	entry_fault(nfs4_text_fault *out, const char *text) :
	    out(out), base(text)
	{
		if (out == nullptr)
			return;
		*out = {};
		if (text != nullptr)
			out->entry = {0, strlen(text), 1};
	}

	/* The token at token, of length bytes, in the given field. */
	void set(nfs4_entry_field field, nfs4_text_fault_reason reason,
	    const char *token, size_t length)
	{
		if (out == nullptr)
			return;
		out->field = field;
		out->reason = reason;
		out->token_offset = static_cast<size_t>(token - base);
		out->token_length = length;
	}

	/* A field that is not there: an empty token where the text ends. */
	void missing(nfs4_entry_field field)
	{
		if (out != nullptr)
			set(field, NFS4_FAULT_MISSING, base + out->entry.length,
			    0);
	}

	/* The fault that parse_field found in the field at start. */
	void in(nfs4_entry_field field, const char *start, const field_fault &f)
	{
		set(field, f.reason, start + f.offset, f.length);
		if (out != nullptr)
			out->error = f.error;
	}

	void system(nfs4_entry_field field, int error)
	{
		if (out == nullptr)
			return;
		out->field = field;
		out->reason = NFS4_FAULT_SYSTEM;
		out->error = error;
	}

private:
	nfs4_text_fault *out;
	const char *base;
};

/*
 * Why the id text after the type (up to the end of the text) names no id:
 * nothing there, something that is no id, or an id and more fields.
 */
void
id_fault(entry_fault &fault, char *id_text)
{
	char *colon = strchr(id_text, ':');
	if (colon != nullptr) {
		/* Cut for a moment: the id alone is read as a number. */
		*colon = '\0';
		int32_t id;
		bool is_id = v4acl::detail::read_id(id_text, &id) ==
		    v4acl::detail::number_form::id;
		*colon = ':';
		if (is_id) {
			fault.set(NFS4_ENTRY_ID, NFS4_FAULT_TOO_MANY_FIELDS,
			    colon + 1, strlen(colon + 1));
			return;
		}
	}
	size_t length = colon != nullptr ?
	    static_cast<size_t>(colon - id_text) :
	    strlen(id_text);
	fault.set(NFS4_ENTRY_ID,
	    length == 0 ? NFS4_FAULT_MISSING : NFS4_FAULT_INVALID_NUMBER,
	    id_text, length);
}

/* Why acl_nfs4_set_who found no principal for name, errno as it left it. */
void
name_fault(entry_fault &fault, const char *name, bool group)
{
	if (errno == ENOMEM) {
		fault.system(NFS4_ENTRY_QUALIFIER, ENOMEM);
		return;
	}
	int32_t id;
	nfs4_text_fault_reason reason = v4acl::detail::read_id(name, &id) !=
	        v4acl::detail::number_form::none ?
	    NFS4_FAULT_INVALID_NUMBER :
	    group ? NFS4_FAULT_UNKNOWN_GROUP :
	            NFS4_FAULT_UNKNOWN_USER;
	fault.set(NFS4_ENTRY_QUALIFIER, reason, name, strlen(name));
}

} // namespace

extern "C" int
parse_flags_verbose(const char *field, uint32_t *bits,
    const struct flag_desc *table, const char *field_name, int *not_names)
{
	field_fault ignored;
	return read_words(field, bits, table, field_name, not_names, &ignored);
}

extern "C" int
parse_flags_compact(const char *field, uint32_t *bits,
    const struct flag_desc *table, const char *field_name)
{
	field_fault ignored;
	return read_letters(field, bits, table, field_name, &ignored);
}

extern "C" int
parse_perms(char *field, uint32_t *bits)
{
	field_fault ignored;
	return parse_field(field, bits, perm_table, "access permissions",
	    &ignored);
}

extern "C" int
parse_ace_flags(char *field, uint32_t *bits)
{
	field_fault ignored;
	return parse_field(field, bits, flag_table, "flags", &ignored);
}

extern "C" nfs4_ace *
nfs4_ace_from_text(int is_dir, char *text)
{
	return nfs4_ace_from_text_ex(is_dir, text, nullptr);
}

extern "C" nfs4_ace *
nfs4_ace_from_text_ex(int is_dir, char *text, nfs4_text_fault *where)
{
	entry_fault fault(where, text);
	/*
	 * Created without flags, so the inheritance check cannot refuse it;
	 * the flags field is added afterwards without that check.
	 */
	ace_ptr ace(
	    nfs4_ace_new(is_dir, ACE_TYPE_ALLOW, 0, 0, ACE_TAG_OWNER, -1));
	if (!ace) {
		fault.system(NFS4_ENTRY_NONE, errno);
		note_keep_errno("Failed to create new entry\n");
		return nullptr;
	}
	if (text == nullptr) {
		fault.system(NFS4_ENTRY_NONE, EINVAL);
		return fail_invalid();
	}

	char *rest = text;
	char *word = take_field(&rest);
	word += strspn(word, " \t");
	if (*word == '\0' && rest == nullptr) {
		fault.set(NFS4_ENTRY_NONE, NFS4_FAULT_NO_ENTRY, text, 0);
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
		fault.set(NFS4_ENTRY_TAG,
		    *word == '\0' ? NFS4_FAULT_MISSING :
		                    NFS4_FAULT_INVALID_WORD,
		    word, strlen(word));
		return fail_invalid();
	}

	if (special != 0) {
		if (acl_nfs4_set_who(ace.get(), special, nullptr, nullptr) !=
		    0) {
			fault.system(NFS4_ENTRY_TAG, errno);
			return fail_invalid();
		}
	} else {
		if (rest == nullptr) {
			fault.missing(NFS4_ENTRY_QUALIFIER);
			return fail_invalid();
		}
		char *qualifier = take_field(&rest);
		if (*qualifier == '\0') {
			warnx_keep_errno(
			    "malformed ACL: empty \"qualifier\" field");
			fault.set(NFS4_ENTRY_QUALIFIER, NFS4_FAULT_MISSING,
			    qualifier, 0);
			return fail_invalid();
		}
		/* The id that -i appends wins: the name is not looked up. */
		char *id_text = trailing_id(rest);
		int32_t id;
		if (id_text == nullptr) {
			if (acl_nfs4_set_who(ace.get(), ACE_TAG_ID, qualifier,
			        nullptr) != 0) {
				name_fault(fault, qualifier,
				    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) !=
				        0);
				return fail_invalid();
			}
		} else if (v4acl::detail::read_id(id_text, &id) ==
		    v4acl::detail::number_form::id) {
			acl_nfs4_set_who(ace.get(), ACE_TAG_ID, nullptr, &id);
		} else {
			v4acl::detail::note_invalid_principal("id", id_text);
			id_fault(fault, id_text);
			return fail_invalid();
		}
	}

	if (rest == nullptr) {
		fault.missing(NFS4_ENTRY_PERMISSIONS);
		return fail_invalid();
	}
	uint32_t bits;
	field_fault field;
	char *perms = take_field(&rest);
	if (parse_field(perms, &bits, perm_table, "access permissions",
	        &field) != 0) {
		fault.in(NFS4_ENTRY_PERMISSIONS, perms, field);
		return fail_invalid();
	}
	ace->access_mask = bits;

	if (rest == nullptr) {
		fault.missing(NFS4_ENTRY_TYPE);
		return fail_invalid();
	}
	/* The flags field is there only when a later ':' ends it. */
	if (strchr(rest, ':') != nullptr) {
		char *flags = take_field(&rest);
		if (parse_field(flags, &bits, flag_table, "flags", &field) !=
		    0) {
			fault.in(NFS4_ENTRY_FLAGS, flags, field);
			return fail_invalid();
		}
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
	fault.set(NFS4_ENTRY_TYPE,
	    *type == '\0' ? NFS4_FAULT_MISSING : NFS4_FAULT_INVALID_WORD, type,
	    strlen(type));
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
