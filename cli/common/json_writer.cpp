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
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "entry_cache.h"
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

/* A short fixed text, spelt at start-up without the heap. */
struct run {
	char s[128];
	size_t len = 0;

	run &operator+=(std::string_view t)
	{
		/* The words are the program's own: they always fit. */
		const size_t n = std::min(t.size(), sizeof(s) - len);
		memcpy(s + len, t.data(), n);
		len += n;
		return *this;
	}
	operator std::string_view() const { return {s, len}; }
};

/*
 * The fixed runs of a document, spelt once from its words: an entry of a
 * special principal, say, is three copies and its two objects.
 */
struct pieces {
	/* {"tag": "owner@", "id": -1, "perms":  by ACE_TAG_ value */
	run special[ACE_TAG_EVERYONE + 1];
	/* {"tag": "USER"  and  {"tag": "GROUP" */
	run named[2];
	run next_who, next_id, next_perms, next_flags;
	/* {"BASIC": "WORD"}, in the order of the summaries */
	run perm_summary[std::size(perm_summaries)];
	run flag_summary[std::size(flag_summaries)];
	/* , "type": "ALLOW"}  by ACE_TYPE_ value */
	run type_tail[ACE_TYPE_ALARM + 1];
	/* ], "nfs41_flags": {...}  by the three ACL-flag bits */
	run acl_tail[8];
	run trivial[2];
	run next_uid, next_gid, next_path;

	static void key(run &r, const char *k)
	{
		r += "\"";
		r += k;
		r += "\": ";
	}
	static void next(run &r, const char *k)
	{
		r += ", ";
		key(r, k);
	}
	static void tag(run &r, const char *word)
	{
		r += "{";
		key(r, key_tag);
		r += "\"";
		r += word;
		r += "\"";
	}
	static void basic(run &r, const char *word)
	{
		r += "{";
		key(r, key_basic);
		r += "\"";
		r += word;
		r += "\"}";
	}

	pieces()
	{
		for (int t = ACE_TAG_OWNER; t <= ACE_TAG_EVERYONE; t++) {
			tag(special[t], ace_special_words[t]);
			next(special[t], key_id);
			special[t] += "-1";
			next(special[t], key_perms);
		}
		tag(named[0], named_user_tag);
		tag(named[1], named_group_tag);
		next(next_who, key_who);
		next(next_id, key_id);
		next(next_perms, key_perms);
		next(next_flags, key_flags);
		for (size_t i = 0; i < std::size(perm_summaries); i++)
			basic(perm_summary[i], perm_summaries[i].word);
		for (size_t i = 0; i < std::size(flag_summaries); i++)
			basic(flag_summary[i], flag_summaries[i].word);
		for (int t = 0; t <= ACE_TYPE_ALARM; t++) {
			next(type_tail[t], key_type);
			type_tail[t] += "\"";
			type_tail[t] += type_words[t];
			type_tail[t] += "\"}";
		}
		for (uint32_t f = 0; f < 8; f++) {
			run &a = acl_tail[f];
			a += "]";
			next(a, key_nfs41_flags);
			a += "{";
			for (const aclflag_desc *row = aclflag_table;
			     row->flag != 0; row++) {
				if (row != aclflag_table)
					a += ", ";
				a += "\"";
				a += key_of(aclflag_keys, row->flag);
				a += (f & row->flag) ? "\": true" : "\": false";
			}
			a += "}";
		}
		next(trivial[0], key_trivial);
		trivial[0] += "false";
		next(trivial[1], key_trivial);
		trivial[1] += "true";
		next(next_uid, key_uid);
		next(next_gid, key_gid);
		next(next_path, key_path);
	}
};
static_assert(ACL_FLAG_AUTO_INHERIT == 1 && ACL_FLAG_PROTECTED == 2 &&
    ACL_FLAG_DEFAULTED == 4);

const pieces &
piece()
{
	static const pieces p;
	return p;
}

/* {"BASIC": "WORD"} when bits equal a summary value. */
template <size_t N>
bool
put_summary(output_buffer &out, uint32_t bits, const summary (&words)[N],
    const run (&texts)[N])
{
	for (size_t i = 0; i < N; i++) {
		if (bits == words[i].bits) {
			out.put(texts[i]);
			return true;
		}
	}
	return false;
}

/* The calling thread's own T, made at its first use; null without memory. */
template <class T>
T *
kept_per_thread()
{
	thread_local std::unique_ptr<T> kept;
	if (!kept)
		kept.reset(new (std::nothrow) T);
	return kept.get();
}

/* The entry objects of special principals (a verbose one: some 700 bytes). */
using object_cache = v4acl::entry_cache<32, 768>;
static_assert(object_cache::SIZE <= ENTRY_ROOM);

/* One entry object, in the order in which jansson's builder fails. */
bool
put_entry(output_buffer &out, const nfs4_ace *ace, int options,
    nfs4_name_source names, void *arg)
{
	const bool numeric = (options & FMT_NUMERIC) != 0;
	const bool verbose = (options & FMT_VERBOSE) != 0;
	const pieces &p = piece();
	if (!out.reserve(ENTRY_ROOM))
		return false;
	const uint64_t key = object_cache::key_of(ace, verbose);
	object_cache *kept =
	    key != 0 ? kept_per_thread<object_cache>() : nullptr;
	if (kept != nullptr) {
		if (const object_cache::way *w = kept->find(key)) {
			out.put(std::string_view(w->text, w->len));
			return true;
		}
	}
	const size_t start = out.len;
	if (ace->tag == ACE_TAG_ID) {
		const bool group =
		    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0;
		int32_t id = -1;
		if (numeric) {
			if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
				return false;
			out.put(p.named[group]);
		} else {
			char name[NFS4_WHO_BUFSIZE];
			if (acl_nfs4_get_who_from(ace, &id, name, sizeof(name),
			        names, arg) != 0)
				return false;
			size_t nlen = strlen(name);
			if (!out.reserve(ENTRY_ROOM + ESCAPE_FACTOR * nlen))
				return false;
			out.put(p.named[group]);
			out.put(p.next_who);
			if (!put_string(out, std::string_view(name, nlen))) {
				errno = EINVAL;
				return false;
			}
		}
		out.put(p.next_id);
		put_int(out, id);
		out.put(p.next_perms);
	} else if (ace->tag <= ACE_TAG_EVERYONE) {
		/* The tag, its id of -1 and the perms key at once. */
		out.put(p.special[ace->tag]);
	} else {
		errno = EINVAL;
		return false;
	}

	if (verbose ||
	    !put_summary(out, ace->access_mask, perm_summaries, p.perm_summary))
		perm_object().put(out, ace->access_mask);
	out.put(p.next_flags);
	const uint32_t flags = ace->flags & ACE_FLAG_SHOWN;
	if (verbose || !put_summary(out, flags, flag_summaries, p.flag_summary))
		flag_object().put(out, flags);

	if (ace->type > ACE_TYPE_ALARM) {
		errno = EINVAL;
		return false;
	}
	out.put(p.type_tail[ace->type]);
	if (kept != nullptr && out.len - start <= object_cache::SIZE)
		kept->keep(key, out.data + start, out.len - start);
	return true;
}

/*
 * The last whole "acl" and "nfs41_flags" of special principals (32
 * verbose entries take some 23 KB).
 */
using acl_kept = v4acl::acl_cache<32, 24 * 1024>;

/* "acl" and "nfs41_flags": what jansson's acl_to_json builds. */
bool
put_acl(output_buffer &out, const nfs4_acl *acl, int options,
    nfs4_name_source names, void *arg)
{
	if (acl->naces == 0) {
		errno = ENODATA;
		return false;
	}
	acl_kept *kept = kept_per_thread<acl_kept>();
	const char *text;
	size_t len;
	if (kept != nullptr && kept->find(acl, options, &text, &len)) {
		if (!out.reserve(len))
			return false;
		out.put(std::string_view(text, len));
		return true;
	}
	const size_t start = out.len;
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
	/* What follows the entries depends on the three ACL-flag bits only. */
	out.put(piece().acl_tail[acl->acl_flags & 7]);
	if (kept != nullptr)
		kept->keep(acl, options, out.data + start, out.len - start);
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

	const pieces &p = piece();
	if (!out.reserve(32))
		return failed(json_step::trivial);
	out.put(p.trivial[trivial != 0]);
	/* Ids are unsigned on the wire: widen without sign. */
	if (!out.reserve(32))
		return failed(json_step::uid);
	out.put(p.next_uid);
	put_int(out, static_cast<uint32_t>(st.st_uid));
	if (!out.reserve(32))
		return failed(json_step::gid);
	out.put(p.next_gid);
	put_int(out, static_cast<uint32_t>(st.st_gid));

	const size_t plen = strlen(path);
	if (!out.reserve(16 + ESCAPE_FACTOR * plen))
		return failed(json_step::path);
	out.put(p.next_path);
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
