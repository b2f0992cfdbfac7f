/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Text rendering: one line per entry, principal right-aligned in an
 * 18-byte column, then permissions, flags and type.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "entry_cache.h"
#include "v4acl.h"
#include "v4acl.hpp"
#include "vocab_forms.h"

/* Room for the lines of most ACLs before any allocation. */
static constexpr size_t LOCAL_TEXT = 8192;
/*
 * More than the longest line: a 386-byte name, every permission and flag
 * by name, the type and the id.
 */
static constexpr size_t LINE_ROOM = 1024;
static constexpr int PRINCIPAL_WIDTH = 18;

namespace {

/*
 * Appends to a caller's buffer, one piece at a time, each all or nothing
 * as one vsnprintf would have been, and remembers when one did not fit.
 * The text written so far always ends in a NUL.
 */
struct line_writer {
	char *buf;
	size_t cap;
	size_t len = 0;
	bool full = false;

	/* Where a piece of n bytes goes, or null (full) when it does not fit. */
	char *room(size_t n)
	{
		if (full)
			return nullptr;
		if (n >= cap - len) {
			full = true;
			buf[len] = '\0';
			return nullptr;
		}
		return buf + len;
	}
	void advance(size_t n)
	{
		len += n;
		buf[len] = '\0';
	}

	void piece(std::string_view a, std::string_view b = {})
	{
		char *d = room(a.size() + b.size());
		if (d == nullptr)
			return;
		memcpy(d, a.data(), a.size());
		if (!b.empty())
			memcpy(d + a.size(), b.data(), b.size());
		advance(a.size() + b.size());
	}

	/* The compact form of bits, and ":". */
	void compact(uint32_t bits, const v4acl::detail::compact_cache &forms)
	{
		if (full)
			return;
		/* The form and ":", with the NUL after them. */
		if (forms.width() + 1 >= cap - len || !forms.ready()) {
			full = true;
			buf[len] = '\0';
			return;
		}
		size_t n = forms.write(buf + len, bits);
		buf[len + n] = ':';
		advance(n + 1);
	}
};

std::string_view
int_text(char (&tmp)[16], int32_t v)
{
	auto r = std::to_chars(tmp, tmp + sizeof(tmp), v);
	return std::string_view(tmp, static_cast<size_t>(r.ptr - tmp));
}

enum class entry_result { ok, failed, no_room };

/* The vocabulary's words with their lengths, taken once. */
struct words {
	std::string_view type[ACE_TYPE_ALARM + 1];
	std::string_view special[ACE_TAG_EVERYONE + 1];

	words()
	{
		for (size_t i = 0; i <= ACE_TYPE_ALARM; i++)
			type[i] = ace_type_words[i];
		for (size_t i = ACE_TAG_OWNER; i <= ACE_TAG_EVERYONE; i++)
			special[i] = ace_special_words[i];
	}
};

const words &
vocabulary()
{
	static const words w;
	return w;
}

/* The line of ace in buf, its length (without the NUL) in *len. */
entry_result
render_entry(char *buf, size_t capacity, const nfs4_ace *ace, int options,
    size_t *len, nfs4_name_source names = nullptr, void *arg = nullptr)
{
	if (capacity == 0)
		return entry_result::no_room;
	const words &w = vocabulary();
	char field[NFS4_FIELD_BUFSIZE];
	const int verbose = (options & FMT_VERBOSE) != 0;

	std::string_view who;
	char tmp[16];
	switch (ace->tag) {
	case ACE_TAG_OWNER:
	case ACE_TAG_GROUP:
	case ACE_TAG_EVERYONE:
		who = w.special[ace->tag];
		break;
	case ACE_TAG_ID: {
		const std::string_view kind =
		    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) ? "group:" :
		                                               "user:";
		memcpy(field, kind.data(), kind.size());
		if (options & FMT_NUMERIC) {
			int32_t id;
			if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
				return entry_result::failed;
			auto t = int_text(tmp, id);
			memcpy(field + kind.size(), t.data(), t.size());
			who = std::string_view(field, kind.size() + t.size());
		} else {
			char name[NFS4_WHO_BUFSIZE];
			if (acl_nfs4_get_who_from(ace, nullptr, name,
			        sizeof(name), names, arg) != 0)
				return entry_result::failed;
			size_t nlen = strlen(name);
			memcpy(field + kind.size(), name, nlen);
			who = std::string_view(field, kind.size() + nlen);
		}
		break;
	}
	default:
		return entry_result::failed;
	}

	line_writer out{buf, capacity};
	const size_t pad =
	    who.size() < PRINCIPAL_WIDTH ? PRINCIPAL_WIDTH - who.size() : 0;
	if (char *d = out.room(pad + who.size() + 1)) {
		/* Blanks over the whole column, then the text over their end. */
		if (pad > 0)
			memset(d, ' ', PRINCIPAL_WIDTH);
		memcpy(d + pad, who.data(), who.size());
		d[pad + who.size()] = ':';
		out.advance(pad + who.size() + 1);
	}

	if (verbose) {
		char perms[NFS4_FIELD_BUFSIZE];
		char flags[NFS4_FIELD_BUFSIZE];
		format_perms(perms, sizeof(perms),
		    static_cast<int>(ace->access_mask), verbose);
		format_ace_flags(flags, sizeof(flags),
		    static_cast<int>(ace->flags & ACE_FLAG_SHOWN), verbose);
		out.piece(perms, ":");
		out.piece(flags, ":");
	} else {
		const auto &forms = v4acl::detail::compact_forms();
		out.compact(ace->access_mask, forms.perms);
		out.compact(ace->flags & ACE_FLAG_SHOWN, forms.flags);
	}

	if (ace->type > ACE_TYPE_ALARM)
		return entry_result::failed;
	out.piece(w.type[ace->type]);

	if ((options & FMT_APPEND_ID) && ace->tag == ACE_TAG_ID) {
		int32_t id;
		if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
			return entry_result::failed;
		out.piece(":", int_text(tmp, id));
	}
	out.piece("\n");
	*len = out.len;
	return out.full ? entry_result::no_room : entry_result::ok;
}

/* The lines of special principals, for nfs4_acl_append_text. */
using line_cache = v4acl::entry_cache<64, 64>;
static_assert(line_cache::SIZE <= LINE_ROOM);

thread_local line_cache kept_lines;

/* The last ACL's lines, when it names no one. */
using acl_lines = v4acl::acl_cache<32, 32 * line_cache::SIZE>;

thread_local acl_lines kept_acl_lines;

} // namespace

extern "C" int
format_entry(char *buf, size_t capacity, const nfs4_ace *ace, int options)
{
	if (buf == nullptr || ace == nullptr)
		return -1;
	size_t len;
	return render_entry(buf, capacity, ace, options, &len) ==
	        entry_result::ok ?
	    0 :
	    -1;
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

	/*
	 * The lines go to a buffer on the stack first, and from there to a
	 * block of their exact size: a large block per call would cost more
	 * in the allocator than the rendering itself.  Lines that outgrow the
	 * buffer move to the heap, in a block that doubles as needed.
	 */
	char local[LOCAL_TEXT];
	char *text = local;
	size_t cap = sizeof(local);
	v4acl::malloc_ptr<char> heap;

	size_t pos = 0;
	nfs4_ace *ace = nfs4_acl_first(acl);
	while (ace != nullptr) {
		size_t len;
		entry_result r =
		    render_entry(text + pos, cap - pos, ace, options, &len);
		if (r == entry_result::no_room) {
			size_t ncap = cap * 2;
			auto *grown = static_cast<char *>(
			    heap ? realloc(heap.get(), ncap) : malloc(ncap));
			if (grown == nullptr) {
				errno = ENOMEM;
				return nullptr;
			}
			if (!heap)
				memcpy(grown, local, pos);
			heap.release();
			heap.reset(grown);
			text = grown;
			cap = ncap;
			continue;
		}
		if (r == entry_result::failed) {
			errno = EINVAL;
			return nullptr;
		}
		pos += len;
		nfs4_acl_next(&ace);
	}
	if (!heap) {
		heap.reset(static_cast<char *>(malloc(pos + 1)));
		if (!heap)
			return nullptr;
		memcpy(heap.get(), local, pos);
		text = heap.get();
	}
	text[pos] = '\0';
	if (length != nullptr)
		*length = pos;
	return heap.release();
}

extern "C" int
nfs4_acl_append_text(const nfs4_acl *acl, int options, nfs4_name_source names,
    void *arg, char **buf, size_t *cap, size_t *len)
{
	if (acl == nullptr || buf == nullptr || cap == nullptr ||
	    len == nullptr || *len > *cap || (*buf == nullptr && *cap != 0)) {
		errno = EINVAL;
		return -1;
	}
	const size_t start = *len;
	size_t pos = start;
	auto failed = [&](int err) {
		if (*buf != nullptr && start < *cap)
			(*buf)[start] = '\0';
		errno = err;
		return -1;
	};
	auto resize = [&](size_t ncap) {
		auto *grown = static_cast<char *>(realloc(*buf, ncap));
		if (grown == nullptr)
			return false;
		*buf = grown;
		*cap = ncap;
		return true;
	};
	/* need bytes at offset at, the block at least doubled if it grows. */
	auto room = [&](size_t at, size_t need) {
		return *cap - at >= need ||
		    resize(std::max(*cap * 2, at + need));
	};
	const char *kept_text;
	size_t kept_len;
	if (kept_acl_lines.find(acl, options, &kept_text, &kept_len)) {
		if (!room(start, kept_len + 1))
			return failed(ENOMEM);
		memcpy(*buf + start, kept_text, kept_len);
		(*buf)[start + kept_len] = '\0';
		*len = start + kept_len;
		return 0;
	}
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;) {
		/*
		 * Room for the longest line before rendering it, so that no
		 * line is rendered twice (a name source may count its calls).
		 */
		if (!room(pos, LINE_ROOM))
			return failed(ENOMEM);
		const uint64_t key =
		    line_cache::key_of(ace, (options & FMT_VERBOSE) != 0);
		line_cache &kept = kept_lines;
		if (const line_cache::way *w =
		        key != 0 ? kept.find(key) : nullptr) {
			memcpy(*buf + pos, w->text, w->len);
			pos += w->len;
			nfs4_acl_next(&ace);
			continue;
		}
		size_t n;
		entry_result r = render_entry(*buf + pos, *cap - pos, ace,
		    options, &n, names, arg);
		if (r == entry_result::failed)
			return failed(EINVAL);
		if (r == entry_result::ok && key != 0 && n <= line_cache::SIZE)
			kept.keep(key, *buf + pos, n);
		if (r == entry_result::no_room) {
			/* Longer than any line can be: take twice the room. */
			if (!resize(*cap * 2))
				return failed(ENOMEM);
			continue;
		}
		pos += n;
		nfs4_acl_next(&ace);
	}
	if (pos == *cap && !resize(pos + 1))
		return failed(ENOMEM);
	(*buf)[pos] = '\0';
	*len = pos;
	kept_acl_lines.keep(acl, options, *buf + start, pos - start);
	return 0;
}
