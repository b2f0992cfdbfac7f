/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The direct JSON writer.  Its output is jansson's serialisation with flags
 * 0: ", " between members and elements, ": " after keys, members in the
 * order of the document, integers in decimal, and strings with '"', '\\'
 * and control characters escaped ("\n" and the like where JSON has a short
 * form, "\u00XX" otherwise), '/' and UTF-8 left as they are.  A string that
 * is not well-formed UTF-8 is refused, as json_string refuses it.
 */
#include <err.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "json_words.h"
#include "json_writer.h"

using namespace json_words;

namespace {

/* Room an entry object needs, apart from the escaped name. */
constexpr size_t ENTRY_ROOM = 1024;
/* An escaped byte takes at most six ("\u001F"). */
constexpr size_t ESCAPE_FACTOR = 6;

/*
 * The length of the UTF-8 sequence that starts with c and is whole and
 * well-formed at p (shortest form, no surrogate, at most U+10FFFF), or 0.
 */
size_t
utf8_sequence(const unsigned char *p, const unsigned char *end)
{
	unsigned c = p[0];
	size_t n;
	uint32_t cp;
	if (c >= 0xC2 && c <= 0xDF)
		n = 2, cp = c & 0x1F;
	else if (c >= 0xE0 && c <= 0xEF)
		n = 3, cp = c & 0x0F;
	else if (c >= 0xF0 && c <= 0xF4)
		n = 4, cp = c & 0x07;
	else
		return 0;
	if (static_cast<size_t>(end - p) < n)
		return 0;
	for (size_t i = 1; i < n; i++) {
		if ((p[i] & 0xC0) != 0x80)
			return 0;
		cp = (cp << 6) | (p[i] & 0x3F);
	}
	if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
	    cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
		return 0;
	return n;
}

/* s as a quoted JSON string; out has room for 2 + 6 * size bytes. */
bool
put_string(output_buffer &out, std::string_view s)
{
	static constexpr char hex[] = "0123456789ABCDEF";
	const auto *p = reinterpret_cast<const unsigned char *>(s.data());
	const auto *end = p + s.size();
	out.put('"');
	while (p < end) {
		const auto *run = p;
		while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' &&
		    *p != '\\')
			p++;
		out.put(std::string_view(reinterpret_cast<const char *>(run),
		    static_cast<size_t>(p - run)));
		if (p == end)
			break;
		unsigned c = *p;
		if (c >= 0x80) {
			size_t n = utf8_sequence(p, end);
			if (n == 0)
				return false;
			out.put(
			    std::string_view(reinterpret_cast<const char *>(p),
			        n));
			p += n;
			continue;
		}
		p++;
		out.put('\\');
		switch (c) {
		case '"':
		case '\\':
			out.put(static_cast<char>(c));
			break;
		case '\b':
			out.put('b');
			break;
		case '\f':
			out.put('f');
			break;
		case '\n':
			out.put('n');
			break;
		case '\r':
			out.put('r');
			break;
		case '\t':
			out.put('t');
			break;
		default:
			out.put("u00");
			out.put(hex[c >> 4]);
			out.put(hex[c & 0xF]);
		}
	}
	out.put('"');
	return true;
}

/* "key": */
void
put_key(output_buffer &out, std::string_view key)
{
	out.put('"');
	out.put(key);
	out.put("\": ");
}

/* , "key": */
void
put_next_key(output_buffer &out, std::string_view key)
{
	out.put(", ");
	put_key(out, key);
}

template <class T>
void
put_int(output_buffer &out, T v)
{
	auto r = std::to_chars(out.data + out.len, out.data + out.cap, v);
	out.len = static_cast<size_t>(r.ptr - out.data);
}

constexpr size_t
longest_key(const bit_key *keys)
{
	size_t n = 0;
	for (; keys->key != nullptr; keys++)
		n = std::max(n, std::string_view(keys->key).size());
	return n;
}
constexpr size_t MAX_KEY =
    std::max(longest_key(perm_keys), longest_key(flag_keys));
static_assert(ENTRY_ROOM > 200 + 14 * (MAX_KEY + 11) + 7 * (MAX_KEY + 11));

/*
 * The boolean object of a vocabulary table, "{"KEY": true, ...}", one
 * member per lettered row in table order.  Its text is precomputed in
 * chunks of up to seven rows, for every combination of the chunk's rows,
 * so that writing one takes a copy per chunk.
 */
class bool_object {
public:
	bool_object(const flag_desc *table, const bit_key *keys)
	{
		while (table[rows].letter != 0)
			rows++;
		for (size_t r = 0; r < rows; r++)
			bits[r] = table[r].bits;
		for (size_t c = 0; c * CHUNK < rows; c++)
			for (unsigned combo = 0; combo < (1u << CHUNK); combo++)
				fill(c, combo, table, keys);
	}

	/* Room: ENTRY_ROOM holds two objects and the rest of an entry. */
	void put(output_buffer &out, uint32_t set) const
	{
		out.put('{');
		for (size_t c = 0; c * CHUNK < rows; c++) {
			unsigned combo = 0;
			for (size_t i = 0; i < CHUNK && c * CHUNK + i < rows;
			     i++)
				combo |= ((set & bits[c * CHUNK + i]) != 0)
				    << i;
			const chunk_text &t = text[c][combo];
			out.put(std::string_view(t.s, t.len));
		}
		out.put('}');
	}

private:
	static constexpr size_t CHUNK = 7;
	/* ", "KEY": false" */
	static constexpr size_t MAX_PIECE = 2 + MAX_KEY + 4 + 5;
	struct chunk_text {
		char s[CHUNK * MAX_PIECE];
		size_t len;
	};

	void fill(size_t c, unsigned combo, const flag_desc *table,
	    const bit_key *keys)
	{
		chunk_text &t = text[c][combo];
		t.len = 0;
		for (size_t i = 0; i < CHUNK && c * CHUNK + i < rows; i++) {
			size_t r = c * CHUNK + i;
			const char *key = key_of(keys, table[r].bits);
			size_t klen = strlen(key);
			auto add = [&t](std::string_view s) {
				memcpy(t.s + t.len, s.data(), s.size());
				t.len += s.size();
			};
			if (r > 0)
				add(", ");
			add("\"");
			add(std::string_view(key, klen));
			add("\": ");
			add((combo >> i) & 1 ? "true" : "false");
		}
	}

	size_t rows = 0;
	uint32_t bits[3 * CHUNK] = {};
	chunk_text text[3][1u << CHUNK];
};

const bool_object &
perm_object()
{
	static const bool_object obj(perm_table, perm_keys);
	return obj;
}

const bool_object &
flag_object()
{
	static const bool_object obj(flag_table, flag_keys);
	return obj;
}

/* {"BASIC": "WORD"} when bits equal a summary value. */
template <size_t N>
bool
put_summary(output_buffer &out, uint32_t bits, const summary (&words)[N])
{
	for (const summary &s : words) {
		if (bits != s.bits)
			continue;
		out.put("{");
		put_key(out, key_basic);
		out.put('"');
		out.put(s.word);
		out.put("\"}");
		return true;
	}
	return false;
}

/* A string member's start: "{"tag": "" */
void
put_tag(output_buffer &out, const char *word)
{
	out.put('{');
	put_key(out, key_tag);
	out.put('"');
	out.put(word);
	out.put('"');
}

void
put_named_tag(output_buffer &out, bool group)
{
	put_tag(out, group ? named_group_tag : named_user_tag);
}

/* One entry object, in the order in which jansson's builder fails. */
bool
put_entry(output_buffer &out, const nfs4_ace *ace, int options,
    nfs4_name_source names, void *arg)
{
	const bool numeric = (options & FMT_NUMERIC) != 0;
	const bool verbose = (options & FMT_VERBOSE) != 0;
	if (!out.reserve(ENTRY_ROOM))
		return false;
	int32_t id = -1;
	if (ace->tag == ACE_TAG_ID) {
		const bool group =
		    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0;
		if (numeric) {
			if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
				return false;
			put_named_tag(out, group);
		} else {
			char name[NFS4_WHO_BUFSIZE];
			if (acl_nfs4_get_who_from(ace, &id, name, sizeof(name),
			        names, arg) != 0)
				return false;
			size_t nlen = strlen(name);
			if (!out.reserve(ENTRY_ROOM + ESCAPE_FACTOR * nlen))
				return false;
			put_named_tag(out, group);
			put_next_key(out, key_who);
			if (!put_string(out, std::string_view(name, nlen))) {
				errno = EINVAL;
				return false;
			}
		}
	} else if (ace->tag <= ACE_TAG_EVERYONE) {
		put_tag(out, ace_special_words[ace->tag]);
	} else {
		errno = EINVAL;
		return false;
	}
	put_next_key(out, key_id);
	put_int(out, id);

	put_next_key(out, key_perms);
	if (verbose || !put_summary(out, ace->access_mask, perm_summaries))
		perm_object().put(out, ace->access_mask);
	put_next_key(out, key_flags);
	const uint32_t flags = ace->flags & ACE_FLAG_SHOWN;
	if (verbose || !put_summary(out, flags, flag_summaries))
		flag_object().put(out, flags);

	if (ace->type > ACE_TYPE_ALARM) {
		errno = EINVAL;
		return false;
	}
	put_next_key(out, key_type);
	out.put('"');
	out.put(type_words[ace->type]);
	out.put("\"}");
	return true;
}

/* "acl" and "nfs41_flags": what jansson's acl_to_json builds. */
bool
put_acl(output_buffer &out, const nfs4_acl *acl, int options,
    nfs4_name_source names, void *arg)
{
	if (acl->naces == 0) {
		errno = ENODATA;
		return false;
	}
	if (!out.reserve(16))
		return false;
	out.put('{');
	put_key(out, key_acl);
	out.put('[');
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if (ace != nfs4_acl_first(acl))
			out.put(", ");
		if (!put_entry(out, ace, options, names, arg))
			return false;
	}
	if (!out.reserve(128))
		return false;
	out.put(']');
	put_next_key(out, key_nfs41_flags);
	out.put('{');
	for (const aclflag_desc *row = aclflag_table; row->flag != 0; row++) {
		if (row != aclflag_table)
			out.put(", ");
		out.put('"');
		out.put(key_of(aclflag_keys, row->flag));
		out.put(
		    (acl->acl_flags & row->flag) ? "\": true" : "\": false");
	}
	out.put('}');
	return true;
}

} // namespace

bool
json_text_valid(std::string_view s)
{
	const auto *p = reinterpret_cast<const unsigned char *>(s.data());
	const auto *end = p + s.size();
	while (p < end) {
		if (*p < 0x80) {
			p++;
			continue;
		}
		size_t n = utf8_sequence(p, end);
		if (n == 0)
			return false;
		p += n;
	}
	return true;
}

json_step
json_write_report(output_buffer &out, const nfs4_acl *acl, int trivial,
    const struct stat &st, const char *path, int options,
    nfs4_name_source names, void *arg)
{
	const size_t start = out.len;
	auto failed = [&](json_step step) {
		out.len = start;
		return step;
	};
	if (!put_acl(out, acl, options, names, arg))
		return failed(json_step::build);

	if (!out.reserve(32))
		return failed(json_step::trivial);
	put_next_key(out, key_trivial);
	out.put(trivial ? "true" : "false");
	/* Ids are unsigned on the wire: widen without sign. */
	if (!out.reserve(32))
		return failed(json_step::uid);
	put_next_key(out, key_uid);
	put_int(out, static_cast<uint32_t>(st.st_uid));
	if (!out.reserve(32))
		return failed(json_step::gid);
	put_next_key(out, key_gid);
	put_int(out, static_cast<uint32_t>(st.st_gid));

	const size_t plen = strlen(path);
	if (!out.reserve(16 + ESCAPE_FACTOR * plen))
		return failed(json_step::path);
	put_next_key(out, key_path);
	if (!put_string(out, std::string_view(path, plen)))
		return failed(json_step::path);
	out.put('}');
	return json_step::done;
}

bool
json_trivial(const nfs4_acl *acl, int *trivial)
{
	if (acl_is_trivial(acl, trivial) != 0) {
		warnx("acl_is_trivial() failed\n");
		return false;
	}
	return true;
}

void
json_warn(json_step step)
{
	switch (step) {
	case json_step::done:
		break;
	case json_step::build:
		warnx("Failed to convert NFSv4 ACL to JSON: %s",
		    strerror(errno));
		break;
	case json_step::trivial:
		warnx("acl_is_trivial() failed");
		break;
	case json_step::uid:
		warnx("failed to add uid to JSON output");
		break;
	case json_step::gid:
		warnx("failed to add gid to JSON output");
		break;
	case json_step::path:
		warnx("failed to add path to JSON output");
		break;
	case json_step::dump:
		warnx("Failed to convert ACL to JSON text");
		break;
	}
}
