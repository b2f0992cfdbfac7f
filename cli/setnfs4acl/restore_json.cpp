/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The fast reader of a JSON report: simdjson's on-demand parser, a
 * document at a time, in a few threads for a long report.  It accepts a
 * document only when the jansson reader would take it to the same value;
 * anything else (a fault, or a spelling it does not follow such as an
 * integer too long for 64 bits) it leaves to that reader, which tells
 * what is wrong.  Every value of a document is visited, so that nothing
 * the parser would skip goes unchecked.
 */
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "json_words.h"
#include "restore_json.h"
#include "v4acl.hpp"

static_assert(JSON_PADDING >= simdjson::SIMDJSON_PADDING);

namespace {

using namespace json_words;
namespace od = simdjson::ondemand;

bool
is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/*
 * One past the bracket that closes the document that opens at
 * text[start], or npos when it does not close within the text and
 * REPORT_DOCUMENT_MAX bytes.  Brackets are matched by depth alone, as the
 * jansson reader cuts documents; the parser refuses what does not pair.
 */
size_t
document_end(std::string_view text, size_t start)
{
	const char *p = text.data();
	const size_t stop = std::min(text.size(), start + REPORT_DOCUMENT_MAX);
	size_t depth = 0;
	for (size_t i = start; i < stop; i++) {
		switch (p[i]) {
		case '"':
			/* To the next quote that no odd run of '\' escapes. */
			for (;;) {
				const void *q =
				    memchr(p + i + 1, '"', stop - i - 1);
				if (q == nullptr)
					return std::string_view::npos;
				i = static_cast<size_t>(
				    static_cast<const char *>(q) - p);
				size_t slashes = 0;
				while (p[i - 1 - slashes] == '\\')
					slashes++;
				if (slashes % 2 == 0)
					break;
			}
			break;
		case '{':
		case '[':
			depth++;
			break;
		case '}':
		case ']':
			if (--depth == 0)
				return i + 1;
			break;
		}
	}
	return std::string_view::npos;
}

/*
 * Strings are read from the text here, not unescaped by simdjson: its
 * parser (3.0.1) goes on without the buffer it unescapes into when
 * allocating that fails.  The parser has checked that the quotes pair,
 * that no control byte is in a string and that the text is UTF-8; the
 * escapes are checked here.
 */

/* The text of the string whose opening quote raw follows, escapes kept. */
std::string_view
raw_text(od::raw_json_string raw)
{
	const char *start = raw.raw(), *p = start;
	while (*p != '"')
		p += *p == '\\' ? 2 : 1;
	return {start, static_cast<size_t>(p - start)};
}

/* A string without escapes (every word of a report); false for others. */
bool
plain(od::raw_json_string raw, std::string_view &out)
{
	out = raw_text(raw);
	return memchr(out.data(), '\\', out.size()) == nullptr;
}

bool
plain(od::value v, std::string_view &out)
{
	od::raw_json_string raw;
	return !v.get_raw_json_string().get(raw) && plain(raw, out);
}

/* Four hex digits at p, or -1. */
int
hex4(const char *p)
{
	int n = 0;
	for (int i = 0; i < 4; i++) {
		const char c = p[i];
		int d;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (c >= 'a' && c <= 'f')
			d = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			d = c - 'A' + 10;
		else
			return -1;
		n = n * 16 + d;
	}
	return n;
}

/*
 * The string value v unescaped into out, as jansson decodes one; false
 * for what jansson refuses in a string (a bad escape, \u0000, a surrogate
 * out of its pair) or v not a string.
 */
bool
unescaped(od::value v, std::string &out)
{
	od::raw_json_string raw;
	if (v.get_raw_json_string().get(raw))
		return false;
	const std::string_view text = raw_text(raw);
	out.clear();
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '\\') {
			out += text[i];
			continue;
		}
		if (++i == text.size())
			return false;
		const char e = text[i];
		const char *simple = strchr("\"\\/bfnrt", e);
		if (e != 'u') {
			if (e == '\0' || simple == nullptr)
				return false;
			out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
			continue;
		}
		if (i + 4 >= text.size())
			return false;
		long cp = hex4(text.data() + i + 1);
		i += 4;
		if (cp >= 0xD800 && cp <= 0xDBFF) {
			/* A high surrogate, then its low one. */
			if (i + 6 >= text.size() || text[i + 1] != '\\' ||
			    text[i + 2] != 'u')
				return false;
			const int low = hex4(text.data() + i + 3);
			if (low < 0xDC00 || low > 0xDFFF)
				return false;
			cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
			i += 6;
		} else if (cp <= 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) {
			return false;
		}
		if (cp < 0x80) {
			out += static_cast<char>(cp);
		} else if (cp < 0x800) {
			out += static_cast<char>(0xC0 | (cp >> 6));
			out += static_cast<char>(0x80 | (cp & 0x3F));
		} else if (cp < 0x10000) {
			out += static_cast<char>(0xE0 | (cp >> 12));
			out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
			out += static_cast<char>(0x80 | (cp & 0x3F));
		} else {
			out += static_cast<char>(0xF0 | (cp >> 18));
			out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
			out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
			out += static_cast<char>(0x80 | (cp & 0x3F));
		}
	}
	return true;
}

/*
 * A JSON integer as jansson reads one into its 64 bits: no fraction, no
 * exponent, no leading zero; false for anything else.
 */
bool
read_integer(od::value v, int64_t &n)
{
	std::string_view t = v.raw_json_token();
	while (!t.empty() && is_blank(t.back()))
		t.remove_suffix(1);
	bool negative = !t.empty() && t.front() == '-';
	if (negative)
		t.remove_prefix(1);
	if (t.empty() || t.size() > 19 || (t[0] == '0' && t.size() > 1))
		return false;
	uint64_t u = 0;
	for (char c : t) {
		if (c < '0' || c > '9')
			return false;
		u = u * 10 + static_cast<uint64_t>(c - '0');
	}
	const uint64_t limit = uint64_t{INT64_MAX} + (negative ? 1 : 0);
	if (u > limit)
		return false;
	n = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
	return true;
}

/* The words of json_words with their lengths, compared without strlen. */
template <size_t N>
constexpr std::array<std::string_view, N>
views_of(const char *const (&words)[N])
{
	std::array<std::string_view, N> out{};
	for (size_t i = 0; i < N; i++)
		out[i] = words[i];
	return out;
}

struct word_bits {
	std::string_view word;
	uint32_t bits;
};

/* A bit_key table without its terminating row. */
template <size_t N>
constexpr std::array<word_bits, N - 1>
views_of(const bit_key (&keys)[N])
{
	std::array<word_bits, N - 1> out{};
	for (size_t i = 0; i + 1 < N; i++)
		out[i] = {keys[i].key, keys[i].bit};
	return out;
}

template <size_t N>
constexpr std::array<word_bits, N>
views_of(const summary (&summaries)[N])
{
	std::array<word_bits, N> out{};
	for (size_t i = 0; i < N; i++)
		out[i] = {summaries[i].word, summaries[i].bits};
	return out;
}

/* In the order of document_keys and entry_keys. */
enum document_key { D_ACL, D_NFS41_FLAGS, D_TRIVIAL, D_UID, D_GID, D_PATH };
enum entry_key { E_TAG, E_WHO, E_ID, E_PERMS, E_FLAGS, E_TYPE };
static_assert(document_keys[D_ACL] == key_acl &&
    document_keys[D_NFS41_FLAGS] == key_nfs41_flags &&
    document_keys[D_TRIVIAL] == key_trivial &&
    document_keys[D_UID] == key_uid && document_keys[D_GID] == key_gid &&
    document_keys[D_PATH] == key_path);
static_assert(entry_keys[E_TAG] == key_tag && entry_keys[E_WHO] == key_who &&
    entry_keys[E_ID] == key_id && entry_keys[E_PERMS] == key_perms &&
    entry_keys[E_FLAGS] == key_flags && entry_keys[E_TYPE] == key_type);
constexpr auto document_views = views_of(document_keys);
constexpr auto entry_views = views_of(entry_keys);
constexpr auto perm_views = views_of(perm_keys);
constexpr auto flag_views = views_of(flag_keys);
constexpr auto aclflag_views = views_of(aclflag_keys);
constexpr auto perm_summary_views = views_of(perm_summaries);
constexpr auto flag_summary_views = views_of(flag_summaries);
constexpr auto type_views = views_of(type_words);
constexpr std::string_view basic_view = key_basic;
constexpr std::string_view user_view = named_user_tag;
constexpr std::string_view group_view = named_group_tag;

/* The index of key in keys, or -1. */
template <size_t N>
int
index_of(std::string_view key, const std::array<std::string_view, N> &keys)
{
	for (size_t i = 0; i < N; i++)
		if (key == keys[i])
			return static_cast<int>(i);
	return -1;
}

/* The special principals' words, from the library, by ACE_TAG_ value. */
const std::array<std::string_view, ACE_TAG_EVERYONE + 1> &
special_views()
{
	static const auto views = [] {
		std::array<std::string_view, ACE_TAG_EVERYONE + 1> out{};
		for (uint32_t s = ACE_TAG_OWNER; s <= ACE_TAG_EVERYONE; s++)
			out[s] = ace_special_words[s];
		return out;
	}();
	return views;
}

/*
 * {"BASIC": word} from summaries, or booleans named by keys, each once;
 * as the jansson reader's json_bits.
 */
template <size_t K, size_t S>
bool
read_bits(od::value v, const std::array<word_bits, K> &keys,
    const std::array<word_bits, S> &summaries, uint32_t &bits)
{
	static_assert(K <= 32);
	od::object obj;
	if (v.get_object().get(obj))
		return false;
	bits = 0;
	uint32_t seen = 0;
	size_t count = 0;
	bool basic = false;
	for (auto result : obj) {
		od::field f;
		std::string_view key;
		if (std::move(result).get(f) || !plain(f.key(), key))
			return false;
		if (++count > 1 && basic)
			return false;
		if (key == basic_view) {
			std::string_view word;
			if (count > 1 || !plain(f.value(), word))
				return false;
			size_t s = 0;
			while (s < S && word != summaries[s].word)
				s++;
			if (s == S)
				return false;
			bits = summaries[s].bits;
			basic = true;
			continue;
		}
		size_t k = 0;
		while (k < K && key != keys[k].word)
			k++;
		bool b;
		if (k == K || (seen & (1u << k)) || f.value().get_bool().get(b))
			return false;
		seen |= 1u << k;
		if (b)
			bits |= keys[k].bits;
	}
	return true;
}

/* One entry appended to acl, as the jansson reader's json_entry. */
bool
read_entry(od::value v, nfs4_acl *acl, bool &unstorable, std::string &who)
{
	od::object obj;
	if (v.get_object().get(obj))
		return false;
	std::string_view tag, type;
	int64_t n = 0;
	uint32_t mask = 0, shown = 0;
	unsigned seen = 0;
	for (auto result : obj) {
		od::field f;
		std::string_view key;
		if (std::move(result).get(f) || !plain(f.key(), key))
			return false;
		const int k = index_of(key, entry_views);
		if (k < 0 || (seen & (1u << k)))
			return false;
		seen |= 1u << k;
		bool ok = false;
		switch (k) {
		case E_TAG:
			ok = plain(f.value(), tag);
			break;
		case E_WHO:
			ok = unescaped(f.value(), who);
			break;
		case E_ID:
			ok = read_integer(f.value(), n);
			break;
		case E_TYPE:
			ok = plain(f.value(), type);
			break;
		case E_PERMS:
			ok = read_bits(f.value(), perm_views,
			    perm_summary_views, mask);
			break;
		case E_FLAGS:
			ok = read_bits(f.value(), flag_views,
			    flag_summary_views, shown);
			break;
		}
		if (!ok)
			return false;
	}
	constexpr unsigned required = 1u << E_TAG | 1u << E_ID | 1u << E_TYPE |
	    1u << E_PERMS | 1u << E_FLAGS;
	if ((seen & required) != required)
		return false;
	const bool has_who = seen & (1u << E_WHO);

	uint32_t t = ACE_TAG_ID;
	uint32_t flags = 0;
	const auto &special = special_views();
	for (uint32_t s = ACE_TAG_OWNER; s <= ACE_TAG_EVERYONE; s++)
		if (tag == special[s])
			t = s;
	if (t != ACE_TAG_ID) {
		if (n != -1 || has_who)
			return false;
		if (t == ACE_TAG_GROUP)
			flags |= ACE_FLAG_IDENTIFIER_GROUP;
	} else if (tag == user_view || tag == group_view) {
		if (tag == group_view)
			flags |= ACE_FLAG_IDENTIFIER_GROUP;
		if (n < INT32_MIN || n > INT32_MAX)
			return false;
		if (n == -1) {
			unstorable = true;
			n = 0;
		}
	} else {
		return false;
	}
	uint32_t type_value = ACE_TYPE_ALARM + 1;
	for (uint32_t i = 0; i <= ACE_TYPE_ALARM; i++)
		if (type == type_views[i])
			type_value = i;
	if (type_value > ACE_TYPE_ALARM)
		return false;

	nfs4_ace ace{};
	ace.type = type_value;
	ace.flags = flags | shown;
	ace.access_mask = mask;
	ace.tag = t;
	ace.id = t == ACE_TAG_ID ? static_cast<int32_t>(n) : -1;
	return nfs4_acl_append_copy(acl, &ace) == 0;
}

/* What a part of the report gives. */
struct part_result {
	std::vector<restore_item> items;
	/* The items that cannot be stored, by where their document starts. */
	std::vector<std::pair<size_t, size_t>> unstorable;
	bool ok = false;
};

class document_reader {
public:
	/*
	 * Reads the document of size bytes at start into out; the bytes up to
	 * limit are readable.  Whether it is good.
	 */
	bool read(const char *start, size_t size, const char *limit,
	    part_result &out)
	{
		od::document doc;
		od::object obj;
		if (parser_
		        .iterate(simdjson::padded_string_view(start, size,
		            static_cast<size_t>(limit - start)))
		        .get(doc) ||
		    doc.get_object().get(obj))
			return false;
		acl_.reset(nfs4_acl_new(1));
		if (!acl_)
			return false;
		std::string &path = path_;
		path.clear();
		bool trivial = false, unstorable = false;
		uint32_t nfs41 = 0;
		unsigned seen = 0;
		for (auto result : obj) {
			od::field f;
			std::string_view key;
			if (std::move(result).get(f) || !plain(f.key(), key))
				return false;
			const int k = index_of(key, document_views);
			if (k < 0 || (seen & (1u << k)))
				return false;
			seen |= 1u << k;
			int64_t id;
			bool ok = false;
			switch (k) {
			case D_PATH:
				ok = unescaped(f.value(), path) &&
				    !path.empty() && path.size() <= PATH_MAX;
				break;
			case D_TRIVIAL:
				ok = !f.value().get_bool().get(trivial);
				break;
			case D_UID:
			case D_GID:
				ok = read_integer(f.value(), id);
				break;
			case D_NFS41_FLAGS:
				/* No summary word: {"BASIC": ...} is refused. */
				ok = read_bits(f.value(), aclflag_views,
				    std::array<word_bits, 0>{}, nfs41);
				break;
			case D_ACL:
				ok = read_entries(f.value(), unstorable);
				break;
			}
			if (!ok)
				return false;
		}
		constexpr unsigned required =
		    1u << D_PATH | 1u << D_ACL | 1u << D_TRIVIAL;
		if ((seen & required) != required || acl_->naces == 0)
			return false;
		if (unstorable) {
			out.unstorable.emplace_back(out.items.size(),
			    static_cast<size_t>(start - base_));
			out.items.push_back({path, {}, {}});
			return true;
		}
		acl_->acl_flags =
		    (trivial ? ACL_FLAG_TRIVIAL : 0) | (nfs41 & ACL_FLAG_NFS41);
		void *raw;
		size_t len;
		if (acl_nfs4_xattr_pack(acl_.get(), &raw, &len) != 0)
			return false;
		v4acl::malloc_ptr<char> buf(static_cast<char *>(raw));
		out.items.push_back({path, std::string(buf.get(), len), {}});
		return true;
	}

	/* Where the report begins, for the places of documents. */
	explicit document_reader(const char *base) :
	    parser_(REPORT_DOCUMENT_MAX), base_(base)
	{
	}

private:
	bool read_entries(od::value v, bool &unstorable)
	{
		od::array entries;
		if (v.get_array().get(entries))
			return false;
		for (auto e : entries) {
			od::value entry;
			if (std::move(e).get(entry) ||
			    acl_->naces >= NFS4_XATTR_MAX_ACES ||
			    !read_entry(entry, acl_.get(), unstorable, who_))
				return false;
		}
		return true;
	}

	od::parser parser_;
	const char *base_;
	/* The unescaped strings of the document being read. */
	std::string path_, who_;
	v4acl::acl_ptr acl_;
};

/* The documents of text, which ends before limit. */
void
read_part(std::string_view text, const char *base, const char *limit,
    part_result &out)
{
	document_reader reader(base);
	for (size_t pos = 0;;) {
		while (pos < text.size() && is_blank(text[pos]))
			pos++;
		if (pos == text.size())
			break;
		const size_t end = text[pos] == '{' ? document_end(text, pos) :
		                                      std::string_view::npos;
		if (end == std::string_view::npos ||
		    !reader.read(text.data() + pos, end - pos, limit, out))
			return;
		pos = end;
	}
	out.ok = true;
}

} // namespace

report_buffer::~report_buffer()
{
	if (data_ != nullptr)
		munmap(data_, room_ + JSON_PADDING);
}

bool
report_buffer::reserve(size_t size, bool populate)
{
	if (size <= room_)
		return true;
	void *p = data_ == nullptr ?
	    mmap(nullptr, size + JSON_PADDING, PROT_READ | PROT_WRITE,
	        MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1,
	        0) :
	    mremap(data_, room_ + JSON_PADDING, size + JSON_PADDING,
	        MREMAP_MAYMOVE);
	if (p == MAP_FAILED)
		return false;
	data_ = static_cast<char *>(p);
	room_ = size;
	return true;
}

std::vector<size_t>
report_parts(std::string_view text, size_t parts, std::string_view marker)
{
	std::vector<size_t> starts{0};
	const std::string cut = "\n" + std::string(marker);
	for (size_t i = 1; i < parts; i++) {
		size_t from = std::max(starts.back(), text.size() / parts * i);
		size_t at = text.find(cut, from);
		if (at == std::string_view::npos)
			break;
		if (at + 1 > starts.back())
			starts.push_back(at + 1);
	}
	return starts;
}

bool
read_json_fast(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	/* A thread pays for itself past some hundred kilobytes. */
	constexpr size_t part_size = 256 * 1024;
	const std::vector<size_t> starts = report_parts(text,
	    std::min<size_t>(parse_threads(), text.size() / part_size + 1),
	    "{");
	std::vector<part_result> parts(starts.size());
	const char *limit = text.data() + text.size() + JSON_PADDING;
	run_parse_threads(starts.size(), [&](size_t i) {
		const size_t end =
		    i + 1 < starts.size() ? starts[i + 1] : text.size();
		read_part(text.substr(starts[i], end - starts[i]), text.data(),
		    limit, parts[i]);
	});
	items.clear();
	if (!std::all_of(parts.begin(), parts.end(),
	        [](const part_result &p) { return p.ok; }))
		return false;
	size_t total = 0;
	for (const part_result &p : parts)
		total += p.items.size();
	items.reserve(total);
	for (part_result &p : parts) {
		/* The line a document begins on, only for the rare few. */
		for (const auto &[index, offset] : p.unstorable) {
			const size_t line =
			    static_cast<size_t>(std::count(text.begin(),
			        text.begin() + static_cast<ptrdiff_t>(offset),
			        '\n')) +
			    1;
			p.items[index].fault = "line " + std::to_string(line) +
			    " of " + name + ": id -1 names no user or group";
		}
		std::move(p.items.begin(), p.items.end(),
		    std::back_inserter(items));
		std::vector<restore_item>().swap(p.items);
	}
	return true;
}
