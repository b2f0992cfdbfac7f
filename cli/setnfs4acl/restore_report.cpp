/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The report reader of setnfs4acl --restore.  The text form is read
 * strictly, block by block: a "# File:" line, the five header lines in the
 * order getnfs4acl prints them, then entry lines; anything else (an entry
 * line before the first block, an unknown comment line, a header cut short
 * by a path holding a newline, a NUL byte) refuses the whole report.  JSON
 * documents carry the path escaped and are the form to use for such
 * names; they follow each other separated by any white space, one a line
 * as getnfs4acl -j writes them or pretty-printed.
 */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <jansson.h>

#include "input.h"
#include "json_words.h"
#include "messages.h"
#include "restore_json.h"
#include "restore_report.h"
#include "text_report.h"
#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using namespace json_words;
using v4acl::acl_ptr;

/* Where the reader is, for messages. */
struct position {
	const char *name;
	size_t line;
	/* Where a reader in a thread of its own keeps its message. */
	std::string *message = nullptr;
};

/* The fault text at its line, where the reader keeps its messages. */
bool
fault_text(const position &at, const std::string &text)
{
	if (at.message != nullptr)
		*at.message = "line " + std::to_string(at.line) + ": " + text;
	else
		warnx("%s: line %zu: %s", at.name, at.line, text.c_str());
	return false;
}

[[gnu::format(printf, 2, 3)]] bool
fault(const position &at, const char *fmt, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	return fault_text(at, text);
}

/* excerpt() for a printf argument. */
struct quoted {
	std::string text;
	explicit quoted(std::string_view s) : text(excerpt(s)) {}
	const char *c_str() const { return text.c_str(); }
};

/*
 * The fault of a block holding the id -1, which getnfs4acl prints for a
 * stored id 4294967295: all bits set is no one's id, and cannot be stored.
 */
std::string
unstorable_id(const position &at)
{
	return "line " + std::to_string(at.line) + " of " + at.name +
	    ": id -1 names no user or group";
}

/*
 * Encodes acl with flags and keeps it for path, or keeps the reason why
 * the file cannot have it.
 */
bool
keep(const position &at, std::string path, nfs4_acl *acl, uint32_t flags,
    std::string why, std::vector<restore_item> &items)
{
	if (acl->naces == 0)
		return fault(at, "no entries for %s", quoted(path).c_str());
	if (acl->naces > NFS4_XATTR_MAX_ACES)
		return fault(at, "%u entries for %s, more than %d", acl->naces,
		    quoted(path).c_str(), NFS4_XATTR_MAX_ACES);
	if (!why.empty()) {
		items.push_back(
		    {std::move(path), std::string(), std::move(why)});
		return true;
	}
	acl->acl_flags = flags;
	void *raw;
	size_t len;
	if (acl_nfs4_xattr_pack(acl, &raw, &len) != 0)
		return fault(at, "entries for %s: %s", quoted(path).c_str(),
		    strerror(errno));
	v4acl::malloc_ptr<char> buf(static_cast<char *>(raw));
	items.push_back({std::move(path), std::string(buf.get(), len), {}});
	return true;
}

/* --- text ---------------------------------------------------------------- */

using text_report::header_line;
using text_report::labels;

/* Checks one header line's value; the flag bits it gives go to flags. */
bool
header_value(const position &at, header_line which, std::string_view v,
    uint32_t &flags)
{
	using text_report::value_fault;
	/* Longer than any flag words: not handed on to be echoed whole. */
	value_fault f =
	    which == text_report::ACL_FLAGS && v.size() > EXCERPT_MAX ?
	    value_fault::bad_acl_flags :
	    text_report::read_value(which, v, flags);
	/* A value that reads once its CR is gone: the report's line ends. */
	uint32_t ignored = 0;
	if (f != value_fault::none && !v.empty() && v.back() == '\r' &&
	    text_report::read_value(which, v.substr(0, v.size() - 1),
	        ignored) == value_fault::none)
		return fault(at,
		    "the line ends in a carriage return (a report with CR LF "
		    "line ends?)");
	switch (f) {
	case value_fault::none:
		return true;
	case value_fault::bad_id:
		return fault(at, "bad id \"%s\"", shown(v).c_str());
	case value_fault::bad_mode:
		return fault(at, "bad mode \"%s\"", shown(v).c_str());
	case value_fault::bad_trivial:
		return fault(at, "trivial_acl is neither true nor false");
	case value_fault::bad_acl_flags:
		return fault_text(at,
		    "bad ACL flags: " + acl_flags_fault_message(v));
	}
	return false;
}

/*
 * Where the first byte of line past the leading blanks is (line.size()
 * when none is); a loop, as every line of a report comes here.
 */
size_t
skip_blanks(std::string_view line, bool cr)
{
	size_t i = 0;
	while (i < line.size() &&
	    (line[i] == ' ' || line[i] == '\t' || (cr && line[i] == '\r')))
		i++;
	return i;
}

bool
is_blank(std::string_view line)
{
	return skip_blanks(line, true) == line.size();
}

/*
 * Whether line is an entry line whose principal is the id -1 (as its
 * qualifier, or as the id that -i appends); then the line with that id
 * read as 0 goes to replaced, to check the rest of the line.  It is
 * written "00", of the same length, so that a fault of the rest is placed
 * alike in both lines.
 */
bool
holds_id_minus_one(std::string_view line, std::string &replaced)
{
	/* Every entry line comes here: most are passed over at once. */
	if (line.find("-1") == std::string_view::npos)
		return false;
	size_t last = line.find_last_not_of(" \t\r");
	line = line.substr(0, last == std::string_view::npos ? 0 : last + 1);
	/* Nor are the fields of the others allocated. */
	std::array<std::string_view, 7> fields;
	size_t count = 0;
	for (size_t pos = 0;;) {
		size_t colon = line.find(':', pos);
		fields[count++] = line.substr(pos, colon - pos);
		if (colon == std::string_view::npos || count > 6)
			break;
		pos = colon + 1;
	}
	std::string_view tag = fields[0];
	tag.remove_prefix(std::min(tag.find_first_not_of(" \t"), tag.size()));
	if (tag != "user" && tag != "u" && tag != "group" && tag != "g")
		return false;
	/* tag:who:perms[:flags]:type, or with the id of -i: 6 fields. */
	size_t id_field;
	if (count == 6)
		id_field = 5;
	else if (count == 4 || count == 5)
		id_field = 1;
	else
		return false;
	if (fields[id_field] != "-1")
		return false;
	replaced.clear();
	for (size_t i = 0; i < count; i++) {
		if (i > 0)
			replaced += ':';
		replaced += i == id_field ? std::string_view("00") : fields[i];
	}
	return true;
}

/* The report text, whose first line is at.line + 1. */
bool
read_text(std::string_view text, position at, std::vector<restore_item> &items)
{
	bool ok = true;
	/* The messages about entries and flag words are the reader's own. */
	library_quiet quiet;
	/*
	 * The header line expected next in the block being read, HEADER_LINES
	 * once its header is complete; -1 before the first block.
	 */
	int header = -1;
	std::string path;
	uint32_t flags = 0;
	acl_ptr acl;
	position block_at = at;
	/* Why the block's file cannot have its entries, or empty. */
	std::string block_fault;
	std::string replaced;

	auto finish = [&]() {
		if (header == text_report::HEADER_LINES && ok)
			ok = keep(block_at, std::move(path), acl.get(), flags,
			    std::move(block_fault), items);
		header = -1;
	};

	/* Lines are looked at for a NUL only when the text has one. */
	const bool has_nul = text.find('\0') != std::string_view::npos;
	for (size_t pos = 0; pos < text.size() && ok;) {
		size_t end = text.find('\n', pos);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(pos, end - pos);
		pos = end + 1;
		at.line++;

		if (has_nul && line.find('\0') != std::string_view::npos) {
			ok = fault(at, "a NUL byte, which no report holds");
			break;
		}
		if (line.size() > REPORT_LINE_MAX) {
			ok = fault(at,
			    "longer than any line of a report (%zu "
			    "bytes)",
			    REPORT_LINE_MAX);
			break;
		}
		if (header >= 0 && header < text_report::HEADER_LINES) {
			std::string_view label = labels[header];
			if (line.substr(0, label.size()) != label) {
				ok = fault(at,
				    "expected a \"%.*s\" line (is "
				    "the header cut short, or the path split by "
				    "a newline?)",
				    static_cast<int>(label.find(':') + 1),
				    label.data());
				break;
			}
			ok = header_value(at, static_cast<header_line>(header),
			    line.substr(label.size()), flags);
			header++;
			continue;
		}
		const std::string_view file_label =
		    labels[text_report::FILE_PATH];
		if (line.substr(0, file_label.size()) == file_label) {
			finish();
			if (!ok)
				break;
			path = line.substr(file_label.size());
			if (path.empty()) {
				ok = fault(at, "empty path");
				break;
			}
			header = text_report::OWNER;
			flags = 0;
			block_at = at;
			block_fault.clear();
			acl.reset(nfs4_acl_new(1));
			if (!acl) {
				ok = fault(at, "%s", strerror(ENOMEM));
				break;
			}
			continue;
		}
		if (is_blank(line))
			continue;
		size_t first = skip_blanks(line, false);
		if (line[first] == '#') {
			ok = fault(at, "unknown header line");
			break;
		}
		if (header < 0) {
			ok =
			    fault(at, "entry line before any \"# File:\" line");
			break;
		}
		/*
		 * The id -1 fails this file alone, when the line is otherwise
		 * good: the library would refuse it as a principal.
		 */
		std::string_view entry = line;
		if (holds_id_minus_one(line, replaced)) {
			entry = replaced;
			if (block_fault.empty())
				block_fault = unstorable_id(at);
		}
		nfs4_text_fault entry_fault{};
		if (nfs4_acl_add_lines_ex(acl.get(), entry.data(), entry.size(),
		        &entry_fault) != 0) {
			/* The line as given: replaced differs only in its id. */
			ok = fault_text(at,
			    entry_fault_message(line, entry_fault));
			break;
		}
		/* Counted as they come, not after a flood of them. */
		if (acl->naces > NFS4_XATTR_MAX_ACES) {
			ok = fault(block_at, "%u entries for %s, more than %d",
			    acl->naces, quoted(path).c_str(),
			    NFS4_XATTR_MAX_ACES);
			break;
		}
	}
	if (ok && header >= 0 && header < text_report::HEADER_LINES)
		ok = fault(at, "the header of %s is cut short",
		    shown(path).c_str());
	if (ok)
		finish();
	return ok;
}

/*
 * A long report is read in parts cut where a line begins with marker
 * (where a file's block or a document begins), one thread a part, and
 * the parts' items joined in order; when any part fails, the whole is
 * read again in one thread, which reports the first fault by line.
 */
template <typename Reader>
bool
read_in_parts(std::string_view text, const char *name, size_t part_size,
    std::string_view marker, Reader read, std::vector<restore_item> &items)
{
	const std::vector<size_t> starts = report_parts(text,
	    std::min<size_t>(parse_threads(), text.size() / part_size + 1),
	    marker);
	if (starts.size() > 1) {
		struct part {
			size_t first_line = 0;
			std::vector<restore_item> items;
			std::string message;
			bool ok = false;
		};
		std::vector<part> work(starts.size());
		auto piece = [&](size_t i) {
			const size_t end =
			    i + 1 < starts.size() ? starts[i + 1] : text.size();
			return text.substr(starts[i], end - starts[i]);
		};
		for (size_t i = 1; i < work.size(); i++) {
			const std::string_view before = piece(i - 1);
			work[i].first_line = work[i - 1].first_line +
			    static_cast<size_t>(
			        std::count(before.begin(), before.end(), '\n'));
		}
		run_parse_threads(work.size(), [&](size_t i) {
			position at{name, work[i].first_line, &work[i].message};
			work[i].ok = read(piece(i), at, work[i].items);
		});
		if (std::all_of(work.begin(), work.end(),
		        [](const part &p) { return p.ok; })) {
			size_t total = 0;
			for (const part &p : work)
				total += p.items.size();
			items.reserve(total);
			for (part &p : work) {
				std::move(p.items.begin(), p.items.end(),
				    std::back_inserter(items));
				/* Each part's share freed as it is joined. */
				std::vector<restore_item>().swap(p.items);
			}
			return true;
		}
		items.clear();
	}
	return read(text, position{name, 0}, items);
}

bool
read_text_parts(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	/* A thread pays for itself past some hundred kilobytes. */
	return read_in_parts(text, name, 256 * 1024,
	    text_report::labels[text_report::FILE_PATH], read_text, items);
}

/* --- JSON ---------------------------------------------------------------- */

bool
is_json_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/*
 * Follows JSON text without parsing it, to find where a document ends
 * and to refuse one larger than any report holds before it is parsed.
 * The text may come in pieces.
 */
class json_shape {
public:
	enum class state {
		between,  /* before a document */
		inside,   /* in one, not yet closed */
		done,     /* the document is closed */
		oversize, /* more than REPORT_DOCUMENT_MAX bytes */
		crowded,  /* more objects, arrays or commas than any */
		stray,    /* something other than a document begins */
	};

	state now() const { return state_; }
	/* Back to between documents, after done. */
	void next() { *this = json_shape(); }

	/*
	 * Follows text until the document closes or fails the bounds, or a
	 * stray byte begins; the bytes taken.
	 */
	size_t follow(std::string_view text)
	{
		size_t i = 0;
		if (state_ == state::between) {
			while (i < text.size() && is_json_blank(text[i]))
				i++;
			if (i == text.size())
				return i;
			if (text[i] != '{' && text[i] != '[') {
				state_ = state::stray;
				return i;
			}
			state_ = state::inside;
		}
		if (state_ != state::inside)
			return i;
		const size_t room = REPORT_DOCUMENT_MAX - bytes_;
		const size_t stop = std::min(text.size(), i + room + 1);
		const size_t from = i;
		for (; i < stop; i++) {
			const char c = text[i];
			if (in_string_) {
				if (escaped_)
					escaped_ = false;
				else if (c == '\\')
					escaped_ = true;
				else if (c == '"')
					in_string_ = false;
				continue;
			}
			switch (c) {
			case '"':
				in_string_ = true;
				break;
			case '{':
			case '[':
				depth_++;
				if (++containers_ > REPORT_CONTAINERS_MAX) {
					state_ = state::crowded;
					return i;
				}
				break;
			case '}':
			case ']':
				if (--depth_ == 0) {
					state_ = state::done;
					bytes_ += i + 1 - from;
					return i + 1;
				}
				break;
			case ',':
				if (++commas_ > REPORT_COMMAS_MAX) {
					state_ = state::crowded;
					return i;
				}
				break;
			}
		}
		bytes_ += i - from;
		if (bytes_ > REPORT_DOCUMENT_MAX)
			state_ = state::oversize;
		return i;
	}

private:
	state state_ = state::between;
	size_t depth_ = 0;
	bool in_string_ = false;
	bool escaped_ = false;
	size_t bytes_ = 0;
	size_t containers_ = 0;
	size_t commas_ = 0;
};

struct json_deleter {
	void operator()(json_t *j) const { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

/* Each key of obj must be one of keys. */
template <size_t N>
bool
only_keys(const position &at, json_t *obj, const char *what,
    const char *const (&keys)[N])
{
	const char *key;
	json_t *v;
	json_object_foreach(obj, key, v)
	{
		bool known = false;
		for (const char *k : keys)
			known = known || strcmp(k, key) == 0;
		if (!known)
			return fault(at, "unknown key \"%s\" in %s",
			    quoted(key).c_str(), what);
	}
	return true;
}

/* {"BASIC": word} from summaries, or booleans named by keys. */
bool
json_bits(const position &at, json_t *obj, const char *what,
    const bit_key *keys, const summary *summaries, size_t n_summaries,
    uint32_t &bits)
{
	bits = 0;
	if (!json_is_object(obj))
		return fault(at, "\"%s\" is not an object", what);
	if (json_t *basic = json_object_get(obj, key_basic)) {
		const char *word = json_string_value(basic);
		if (json_object_size(obj) != 1 || word == nullptr)
			return fault(at, "bad \"%s\" in \"%s\"", key_basic,
			    what);
		for (size_t i = 0; i < n_summaries; i++) {
			if (strcmp(word, summaries[i].word) == 0) {
				bits = summaries[i].bits;
				return true;
			}
		}
		return fault(at, "unknown word \"%s\" in \"%s\"",
		    quoted(word).c_str(), what);
	}
	const char *key;
	json_t *v;
	json_object_foreach(obj, key, v)
	{
		const bit_key *k = keys;
		while (k->key != nullptr && strcmp(k->key, key) != 0)
			k++;
		if (k->key == nullptr)
			return fault(at, "unknown key \"%s\" in \"%s\"",
			    quoted(key).c_str(), what);
		if (!json_is_boolean(v))
			return fault(at,
			    "\"%s\" in \"%s\" is not true or false", key, what);
		if (json_is_true(v))
			bits |= k->bit;
	}
	return true;
}

/*
 * One entry, appended to acl; a named principal with the id -1 sets
 * unstorable and is appended with another id.
 */
bool
json_entry(const position &at, json_t *e, nfs4_acl *acl, bool &unstorable)
{
	if (!json_is_object(e))
		return fault(at, "an entry is not an object");
	if (!only_keys(at, e, "an entry", entry_keys))
		return false;
	const char *tag = json_string_value(json_object_get(e, key_tag));
	json_t *id = json_object_get(e, key_id);
	const char *type = json_string_value(json_object_get(e, key_type));
	json_t *who = json_object_get(e, key_who);
	if (tag == nullptr || !json_is_integer(id) || type == nullptr)
		return fault(at,
		    "an entry lacks its \"tag\", \"id\" or "
		    "\"type\"");

	uint32_t t = ACE_TAG_ID;
	uint32_t flags = 0;
	for (uint32_t s = ACE_TAG_OWNER; s <= ACE_TAG_EVERYONE; s++)
		if (strcmp(tag, ace_special_words[s]) == 0)
			t = s;
	json_int_t n = json_integer_value(id);
	if (t != ACE_TAG_ID) {
		if (n != -1 || who != nullptr)
			return fault(at, "%s with an id or a name", tag);
		if (t == ACE_TAG_GROUP)
			flags |= ACE_FLAG_IDENTIFIER_GROUP;
	} else if (strcmp(tag, named_user_tag) == 0 ||
	    strcmp(tag, named_group_tag) == 0) {
		if (strcmp(tag, named_group_tag) == 0)
			flags |= ACE_FLAG_IDENTIFIER_GROUP;
		/* The id is what the report prints: signed 32 bits. */
		if (n < INT32_MIN || n > INT32_MAX)
			return fault(at, "bad id %lld",
			    static_cast<long long>(n));
		if (n == -1) {
			unstorable = true;
			n = 0;
		}
		if (who != nullptr && !json_is_string(who))
			return fault(at, "\"who\" is not a string");
	} else {
		return fault(at, "unknown tag \"%s\"", quoted(tag).c_str());
	}

	uint32_t type_value = ACE_TYPE_ALARM + 1;
	for (uint32_t i = 0; i <= ACE_TYPE_ALARM; i++)
		if (strcmp(type, type_words[i]) == 0)
			type_value = i;
	if (type_value > ACE_TYPE_ALARM)
		return fault(at, "unknown type \"%s\"", quoted(type).c_str());

	uint32_t mask, shown;
	if (!json_bits(at, json_object_get(e, key_perms), key_perms, perm_keys,
	        perm_summaries, std::size(perm_summaries), mask) ||
	    !json_bits(at, json_object_get(e, key_flags), key_flags, flag_keys,
	        flag_summaries, std::size(flag_summaries), shown))
		return false;

	nfs4_ace ace{};
	ace.type = type_value;
	ace.flags = flags | shown;
	ace.access_mask = mask;
	ace.tag = t;
	ace.id = t == ACE_TAG_ID ? static_cast<int32_t>(n) : -1;
	if (nfs4_acl_append_copy(acl, &ace) != 0)
		return fault(at, "%s", strerror(ENOMEM));
	return true;
}

bool
json_document(const position &at, json_t *doc, std::vector<restore_item> &items)
{
	if (!json_is_object(doc))
		return fault(at, "not a JSON object");
	if (!only_keys(at, doc, "the document", document_keys))
		return false;
	json_t *path_value = json_object_get(doc, key_path);
	const char *path = json_string_value(path_value);
	json_t *entries = json_object_get(doc, key_acl);
	json_t *nfs41 = json_object_get(doc, key_nfs41_flags);
	json_t *trivial = json_object_get(doc, key_trivial);
	if (path == nullptr || *path == '\0')
		return fault(at, "no \"%s\"", key_path);
	/* As the text form, whose line could hold no longer one. */
	if (json_string_length(path_value) > PATH_MAX)
		return fault(at, "a path longer than any file has (%d bytes)",
		    PATH_MAX);
	if (!json_is_array(entries))
		return fault(at, "no \"%s\" array", key_acl);
	if (!json_is_boolean(trivial))
		return fault(at, "\"%s\" is not true or false", key_trivial);
	for (const char *key : {key_uid, key_gid}) {
		json_t *v = json_object_get(doc, key);
		if (v != nullptr && !json_is_integer(v))
			return fault(at, "\"%s\" is not an integer", key);
	}
	uint32_t flags = json_is_true(trivial) ? ACL_FLAG_TRIVIAL : 0;
	if (nfs41 != nullptr) {
		uint32_t bits;
		if (!json_bits(at, nfs41, key_nfs41_flags, aclflag_keys,
		        nullptr, 0, bits))
			return false;
		flags |= bits & ACL_FLAG_NFS41;
	}
	if (json_array_size(entries) > NFS4_XATTR_MAX_ACES)
		return fault(at, "%zu entries for %s, more than %d",
		    json_array_size(entries), quoted(path).c_str(),
		    NFS4_XATTR_MAX_ACES);

	acl_ptr acl(nfs4_acl_new(1));
	if (!acl)
		return fault(at, "%s", strerror(ENOMEM));
	bool unstorable = false;
	size_t i;
	json_t *e;
	json_array_foreach(entries, i, e)
	{
		if (!json_entry(at, e, acl.get(), unstorable))
			return false;
	}
	return keep(at, path, acl.get(), flags,
	    unstorable ? unstorable_id(at) : std::string(), items);
}

size_t
count_lines(std::string_view text)
{
	return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

/*
 * The documents of text, which starts at a line's start or between
 * documents; at.line lines come before it.
 */
bool
read_json_stream(std::string_view text, position at,
    std::vector<restore_item> &items)
{
	/* The lines before text[counted]. */
	size_t line = at.line, counted = 0;
	for (size_t pos = 0;;) {
		size_t start = pos;
		while (start < text.size() && is_json_blank(text[start]))
			start++;
		if (start == text.size())
			return true;
		line += count_lines(text.substr(counted, start - counted));
		counted = start;
		at.line = line + 1;

		json_shape shape;
		const size_t taken = shape.follow(text.substr(start));
		switch (shape.now()) {
		case json_shape::state::oversize:
			return fault(at,
			    "a document larger than any report holds (%zu "
			    "bytes)",
			    REPORT_DOCUMENT_MAX);
		case json_shape::state::crowded:
			return fault(at,
			    "a document with more values than any report "
			    "holds");
		default:
			break;
		}
		/*
		 * What does not begin a document, or one still open at the end,
		 * is jansson's to describe; either way no more than the bound
		 * is parsed.
		 */
		const size_t end = shape.now() == json_shape::state::done ?
		    start + taken :
		    std::min(text.size(), start + REPORT_DOCUMENT_MAX);
		json_error_t error;
		json_ptr doc(json_loadb(text.data() + start, end - start,
		    JSON_REJECT_DUPLICATES | JSON_DISABLE_EOF_CHECK, &error));
		if (!doc) {
			position there = at;
			if (error.line > 0)
				there.line +=
				    static_cast<size_t>(error.line) - 1;
			return fault(there, "JSON: %s", error.text);
		}
		if (!json_document(at, doc.get(), items))
			return false;
		pos = start + static_cast<size_t>(error.position);
	}
}

/*
 * Parts begin at a '{' that begins a line, where getnfs4acl -j and jq
 * begin their documents.  A part that does not begin where a document
 * does leaves the part before it with a document open at its end, so
 * that part fails, and the whole is read again in one thread.
 */
bool
read_json(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	/* Seeding the hash tables is not itself safe to race. */
	json_object_seed(0);
	return read_in_parts(text, name, 1 << 20, "{", read_json_stream, items);
}

/* Whether text is a JSON report: its first non-blank byte opens one. */
bool
is_json(std::string_view text)
{
	size_t first = text.find_first_not_of(" \t\r\n");
	return first != std::string_view::npos && text[first] == '{';
}

/*
 * Watches a report as it is read, to stop at the first line or document
 * larger than any report holds (or at a NUL byte in text, or at what
 * cannot begin a document in JSON): the reader finds the fault there.
 */
class read_guard {
public:
	/* Whether to read on after the bytes just read. */
	bool take(std::string_view piece)
	{
		if (form_ == form::unknown) {
			size_t first = piece.find_first_not_of(" \t\r\n");
			if (first == std::string_view::npos)
				return true;
			form_ = piece[first] == '{' ? form::json : form::text;
		}
		if (form_ == form::text) {
			if (piece.find('\0') != std::string_view::npos)
				return false;
			for (;;) {
				size_t nl = piece.find('\n');
				line_ += std::min(nl, piece.size());
				if (line_ > REPORT_LINE_MAX)
					return false;
				if (nl == std::string_view::npos)
					return true;
				line_ = 0;
				piece.remove_prefix(nl + 1);
			}
		}
		while (!piece.empty()) {
			piece.remove_prefix(shape_.follow(piece));
			switch (shape_.now()) {
			case json_shape::state::done:
				shape_.next();
				break;
			case json_shape::state::between:
			case json_shape::state::inside:
				break;
			default:
				return false;
			}
		}
		return true;
	}

private:
	enum class form { unknown, text, json };
	form form_ = form::unknown;
	size_t line_ = 0;
	json_shape shape_;
};

/*
 * Reads the first size bytes of the file open as fd into buf in slices
 * side by side, one thread each, which share the cost of the page faults
 * (more than that of the copy).  False when any read fails or the file no
 * longer holds size bytes: the caller reads it again in one piece and
 * reports what it finds.
 */
bool
read_in_slices(int fd, size_t size, char *buf)
{
	constexpr size_t slice_min = 1 << 20;
	const size_t n = std::min<size_t>(parse_threads(), size / slice_min);
	if (n < 2)
		return false;
	const size_t slice = size / n;
	std::vector<char> whole(n, 0);
	run_parse_threads(n, [&](size_t i) {
		size_t at = i * slice;
		const size_t end = i + 1 == n ? size : at + slice;
		while (at < end) {
			const ssize_t got = pread(fd, buf + at,
			    std::min<size_t>(end - at, 1 << 20),
			    static_cast<off_t>(at));
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return;
			at += static_cast<size_t>(got);
		}
		whole[i] = 1;
	});
	if (std::count(whole.begin(), whole.end(), 1) !=
	    static_cast<ptrdiff_t>(n))
		return false;
	/* Nothing past the size the file had. */
	char past;
	return pread(fd, &past, 1, static_cast<off_t>(size)) == 0;
}

/* The processors the run may use. */
int
usable_processors()
{
	cpu_set_t set;
	return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) :
	                                                      1;
}

} // namespace

unsigned
restore_threads()
{
	/*
	 * All the processors the run may use but one, up to fourteen: on a
	 * local file system the calls gain up to there, and where every call
	 * is a round trip more of them in flight take less time, and less
	 * CPU, than fewer.  Asked once: a parse of a small report would
	 * otherwise pay for the question every time.
	 */
	static const unsigned n =
	    static_cast<unsigned>(std::clamp(usable_processors() - 1, 1, 14));
	return n;
}

unsigned
parse_threads()
{
	/*
	 * Reading and parsing the report is the processors' work alone, done
	 * before the first file is opened and over in milliseconds: every
	 * processor the run may use, up to sixteen.
	 */
	static const unsigned n =
	    static_cast<unsigned>(std::clamp(usable_processors(), 1, 16));
	return n;
}

bool
read_json_jansson(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	items.clear();
	return read_json(text, name, items);
}

namespace {

/*
 * read_restore_report, for text that JSON_PADDING readable bytes follow
 * when padded; else a JSON report is copied to have them.
 */
bool
read_report(std::string_view text, const char *name,
    std::vector<restore_item> &items, bool padded)
{
	items.clear();
	bool ok;
	if (is_json(text)) {
		std::string copy;
		if (!padded) {
			copy.reserve(text.size() + JSON_PADDING);
			copy.assign(text);
			copy.append(JSON_PADDING, ' ');
			text = std::string_view(copy).substr(0, text.size());
		}
		/* The jansson reader words whatever the fast one refuses. */
		ok = read_json_fast(text, name, items) ||
		    read_json(text, name, items);
	} else {
		ok = read_text_parts(text, name, items);
	}
	if (ok && items.empty()) {
		warnx("%s: the report names no file", name);
		ok = false;
	}
	return ok;
}

} // namespace

bool
read_restore_report(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	return read_report(text, name, items, false);
}

bool
read_restore_document(std::string_view text, restore_item &item,
    std::string &why)
{
	std::vector<restore_item> items;
	position at{"", 0, &why};
	why.clear();
	if (!read_json_stream(text, at, items)) {
		/* Every fault is worded "line N: ...". */
		size_t colon = why.find(": ");
		if (why.starts_with("line ") && colon != std::string::npos)
			why.erase(0, colon + 2);
		return false;
	}
	if (items.size() != 1) {
		why = items.empty() ? "no document" : "more than one document";
		return false;
	}
	item = std::move(items.front());
	return true;
}

bool
read_restore_file(const char *name, std::vector<restore_item> &items)
{
	const bool from_stdin = strcmp(name, "-") == 0;
	const int fd =
	    from_stdin ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		warn("%s", name);
		return false;
	}
	/*
	 * The report is read once into one buffer, sized from the file when
	 * it is one (and a byte more, to see its end without growing), with
	 * the padding that the JSON reader reads past the end.
	 */
	struct stat st;
	size_t room = 1 << 16;
	const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	if (regular && st.st_size > 0)
		room = static_cast<size_t>(st.st_size) + 1;
	report_buffer buf;
	size_t size = 0;
	read_guard guard;
	/* A large named file is read in slices, at its offsets. */
	const bool slices = regular && !from_stdin && st.st_size > 0 &&
	    static_cast<size_t>(st.st_size) >= 2 << 20;
	bool stopped = false, ok = buf.reserve(room, !slices);
	if (ok && slices && read_in_slices(fd, room - 1, buf.data())) {
		size = room - 1;
		stopped = true;
	}
	while (ok && !stopped) {
		if (size == buf.room() && !buf.reserve(2 * buf.room())) {
			ok = false;
			break;
		}
		const ssize_t n = read(fd, buf.data() + size,
		    std::min<size_t>(buf.room() - size, 1 << 20));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			ok = n == 0;
			break;
		}
		/*
		 * Stopped early, what was read holds the fault to report.  A
		 * file's size bounds what is read: the reader finds the same
		 * fault in all of it, without a pass of its own here.
		 */
		stopped = !regular &&
		    !guard.take({buf.data() + size, static_cast<size_t>(n)});
		size += static_cast<size_t>(n);
	}
	if (!ok)
		warn("%s", name);
	if (!from_stdin)
		close(fd);
	if (!ok)
		return false;
	memset(buf.data() + size, ' ', JSON_PADDING);
	return read_report({buf.data(), size}, display_name(name), items, true);
}
