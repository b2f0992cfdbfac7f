/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Text rendering: one line per entry, principal right-aligned in an
 * 18-byte column, then permissions, flags and type.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <initializer_list>
#include <string_view>

#include "v4acl.h"

/* Each entry's share of the text block; every compact line fits in it. */
static constexpr size_t LINE_SHARE = 512;
static constexpr int PRINCIPAL_WIDTH = 18;

namespace {

/* Appends to a caller's buffer and remembers when something did not fit. */
struct line_writer {
	char *buf;
	size_t cap;
	size_t len = 0;
	bool full = false;

	/* One piece, all or nothing, as one vsnprintf would have been. */
	void
	piece(std::initializer_list<std::string_view> parts, size_t pad = 0)
	{
		if (full)
			return;
		size_t n = pad;
		for (auto p : parts)
			n += p.size();
		if (n >= cap - len) {
			full = true;
			buf[len] = '\0';
			return;
		}
		char *d = buf + len;
		memset(d, ' ', pad);
		d += pad;
		for (auto p : parts) {
			memcpy(d, p.data(), p.size());
			d += p.size();
		}
		*d = '\0';
		len += n;
	}
};

/* The compact form of bits, from the vocabulary's one rendering. */
std::string_view
compact_bits(char (&out)[NFS4_FIELD_BUFSIZE], uint32_t bits,
    const flag_desc *table)
{
	format_flags_compact(out, sizeof(out), static_cast<int>(bits), table);
	return std::string_view(out);
}

std::string_view
int_text(char (&tmp)[16], int32_t v)
{
	auto r = std::to_chars(tmp, tmp + sizeof(tmp), v);
	return std::string_view(tmp, static_cast<size_t>(r.ptr - tmp));
}

enum class entry_result { ok, failed, no_room };

const char *
type_word(uint32_t type)
{
	return type <= ACE_TYPE_ALARM ? ace_type_words[type] : nullptr;
}

entry_result
render_entry(char *buf, size_t capacity, const nfs4_ace *ace, int options)
{
	if (capacity == 0)
		return entry_result::no_room;
	char field[NFS4_FIELD_BUFSIZE];
	const int verbose = (options & FMT_VERBOSE) != 0;
	const char *kind =
	    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) ? "group" : "user";

	std::string_view who;
	char tmp[16];
	switch (ace->tag) {
	case ACE_TAG_OWNER:
	case ACE_TAG_GROUP:
	case ACE_TAG_EVERYONE:
		who = ace_special_words[ace->tag];
		break;
	case ACE_TAG_ID: {
		size_t klen = strlen(kind);
		memcpy(field, kind, klen);
		field[klen] = ':';
		if (options & FMT_NUMERIC) {
			int32_t id;
			if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
				return entry_result::failed;
			auto t = int_text(tmp, id);
			memcpy(field + klen + 1, t.data(), t.size());
			who = std::string_view(field, klen + 1 + t.size());
		} else {
			char name[NFS4_WHO_BUFSIZE];
			if (acl_nfs4_get_who(ace, nullptr, name, sizeof(name)) != 0)
				return entry_result::failed;
			size_t nlen = strlen(name);
			memcpy(field + klen + 1, name, nlen);
			who = std::string_view(field, klen + 1 + nlen);
		}
		break;
	}
	default:
		return entry_result::failed;
	}

	line_writer out{buf, capacity};
	size_t plen = who.size();
	out.piece({who, ":"}, plen < PRINCIPAL_WIDTH ? PRINCIPAL_WIDTH - plen : 0);

	char perms[NFS4_FIELD_BUFSIZE];
	char flags[NFS4_FIELD_BUFSIZE];
	if (verbose) {
		format_perms(perms, sizeof(perms),
		    static_cast<int>(ace->access_mask), verbose);
		format_ace_flags(flags, sizeof(flags),
		    static_cast<int>(ace->flags & ACE_FLAG_SHOWN), verbose);
		out.piece({perms, ":"});
		out.piece({flags, ":"});
	} else {
		out.piece({compact_bits(perms, ace->access_mask, perm_table), ":"});
		out.piece({compact_bits(flags, ace->flags & ACE_FLAG_SHOWN,
		    flag_table), ":"});
	}

	const char *type = type_word(ace->type);
	if (type == nullptr)
		return entry_result::failed;
	out.piece({type});

	if ((options & FMT_APPEND_ID) && ace->tag == ACE_TAG_ID) {
		int32_t id;
		if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
			return entry_result::failed;
		out.piece({":", int_text(tmp, id)});
	}
	out.piece({"\n"});
	return out.full ? entry_result::no_room : entry_result::ok;
}

} // namespace

extern "C" int
format_entry(char *buf, size_t capacity, const nfs4_ace *ace, int options)
{
	if (buf == nullptr || ace == nullptr)
		return -1;
	return render_entry(buf, capacity, ace, options) == entry_result::ok ?
	    0 : -1;
}

extern "C" char *
_nfs4_acl_to_text_np(const nfs4_acl *acl, size_t *length, int options)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	if (acl->naces == 0) {
		char *empty = strdup("");
		if (empty != nullptr && length != nullptr)
			*length = 0;
		return empty;
	}

	size_t cap = static_cast<size_t>(acl->naces) * LINE_SHARE;
	auto *text = static_cast<char *>(calloc(1, cap));
	if (text == nullptr)
		return nullptr;

	size_t pos = 0;
	nfs4_ace *ace = nfs4_acl_first(acl);
	while (ace != nullptr) {
		entry_result r = render_entry(text + pos, cap - pos, ace, options);
		if (r == entry_result::no_room) {
			/* A long verbose line may outgrow its share: grow. */
			size_t ncap = cap * 2;
			auto *grown = static_cast<char *>(realloc(text, ncap));
			if (grown == nullptr) {
				free(text);
				errno = ENOMEM;
				return nullptr;
			}
			memset(grown + cap, 0, ncap - cap);
			text = grown;
			cap = ncap;
			continue;
		}
		if (r == entry_result::failed) {
			free(text);
			errno = EINVAL;
			return nullptr;
		}
		pos += strlen(text + pos);
		nfs4_acl_next(&ace);
	}
	text[pos] = '\0';
	if (length != nullptr)
		*length = pos;
	return text;
}
