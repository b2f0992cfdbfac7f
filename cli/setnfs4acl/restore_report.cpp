/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The report reader of setnfs4acl --restore.  The text form is read
 * strictly, block by block: a "# File:" line, the five header lines in the
 * order getnfs4acl prints them, then entry lines; anything else (an entry
 * line before the first block, an unknown comment line, a header cut short
 * by a path holding a newline) refuses the whole report.  JSON lines carry
 * the path escaped and are the form to use for such names.
 */
#include <err.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <jansson.h>

#include "json_words.h"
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

[[gnu::format(printf, 2, 3)]] bool
fault(const position &at, const char *fmt, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (at.message != nullptr)
		*at.message = "line " + std::to_string(at.line) + ": " + text;
	else
		warnx("%s: line %zu: %s", at.name, at.line, text);
	return false;
}

/* Encodes acl with flags and keeps it for path. */
bool
keep(const position &at, std::string path, nfs4_acl *acl, uint32_t flags,
    std::vector<restore_item> &items)
{
	if (acl->naces == 0)
		return fault(at, "no entries for %s", path.c_str());
	if (acl->naces > NFS4_XATTR_MAX_ACES)
		return fault(at, "%u entries for %s, more than %d", acl->naces,
		    path.c_str(), NFS4_XATTR_MAX_ACES);
	acl->acl_flags = flags;
	void *raw;
	size_t len;
	if (acl_nfs4_xattr_pack(acl, &raw, &len) != 0)
		return fault(at, "entries for %s: %s", path.c_str(),
		    strerror(errno));
	v4acl::malloc_ptr<char> buf(static_cast<char *>(raw));
	items.push_back({std::move(path), std::string(buf.get(), len)});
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
	switch (text_report::read_value(which, v, flags)) {
	case value_fault::none:
		return true;
	case value_fault::bad_id:
		return fault(at, "bad id \"%.*s\"", static_cast<int>(v.size()),
		    v.data());
	case value_fault::bad_mode:
		return fault(at, "bad mode \"%.*s\"",
		    static_cast<int>(v.size()), v.data());
	case value_fault::bad_trivial:
		return fault(at, "trivial_acl is neither true nor false");
	case value_fault::bad_acl_flags:
		return fault(at, "bad ACL flags \"%s\"",
		    std::string(v).c_str());
	}
	return false;
}

bool
is_blank(std::string_view line)
{
	return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool
read_text(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	position at{name, 0};
	bool ok = true;
	/*
	 * The header line expected next in the block being read, HEADER_LINES
	 * once its header is complete; -1 before the first block.
	 */
	int header = -1;
	std::string path;
	uint32_t flags = 0;
	acl_ptr acl;
	position block_at = at;

	auto finish = [&]() {
		if (header == text_report::HEADER_LINES && ok)
			ok = keep(block_at, std::move(path), acl.get(), flags,
			    items);
		header = -1;
	};

	for (size_t pos = 0; pos < text.size() && ok;) {
		size_t end = text.find('\n', pos);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(pos, end - pos);
		pos = end + 1;
		at.line++;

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
			acl.reset(nfs4_acl_new(1));
			if (!acl) {
				ok = fault(at, "%s", strerror(ENOMEM));
				break;
			}
			continue;
		}
		if (is_blank(line))
			continue;
		size_t first = line.find_first_not_of(" \t");
		if (line[first] == '#') {
			ok = fault(at, "unknown header line");
			break;
		}
		if (header < 0) {
			ok =
			    fault(at, "entry line before any \"# File:\" line");
			break;
		}
		if (nfs4_acl_add_lines(acl.get(), line.data(), line.size(),
		        nullptr) != 0) {
			ok = fault(at, "invalid entry");
			break;
		}
	}
	if (ok && header >= 0 && header < text_report::HEADER_LINES)
		ok = fault(at, "the header of %s is cut short", path.c_str());
	if (ok)
		finish();
	return ok;
}

/* --- JSON lines -------------------------------------------------------- */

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
			return fault(at, "unknown key \"%s\" in %s", key, what);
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
		return fault(at, "unknown word \"%s\" in \"%s\"", word, what);
	}
	const char *key;
	json_t *v;
	json_object_foreach(obj, key, v)
	{
		const bit_key *k = keys;
		while (k->key != nullptr && strcmp(k->key, key) != 0)
			k++;
		if (k->key == nullptr)
			return fault(at, "unknown key \"%s\" in \"%s\"", key,
			    what);
		if (!json_is_boolean(v))
			return fault(at,
			    "\"%s\" in \"%s\" is not true or false", key, what);
		if (json_is_true(v))
			bits |= k->bit;
	}
	return true;
}

bool
json_entry(const position &at, json_t *e, nfs4_acl *acl)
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
		if (n < INT32_MIN || n > INT32_MAX || n == -1)
			return fault(at, "bad id %lld",
			    static_cast<long long>(n));
		if (who != nullptr && !json_is_string(who))
			return fault(at, "\"who\" is not a string");
	} else {
		return fault(at, "unknown tag \"%s\"", tag);
	}

	uint32_t type_value = ACE_TYPE_ALARM + 1;
	for (uint32_t i = 0; i <= ACE_TYPE_ALARM; i++)
		if (strcmp(type, type_words[i]) == 0)
			type_value = i;
	if (type_value > ACE_TYPE_ALARM)
		return fault(at, "unknown type \"%s\"", type);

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
	const char *path = json_string_value(json_object_get(doc, key_path));
	json_t *entries = json_object_get(doc, key_acl);
	json_t *nfs41 = json_object_get(doc, key_nfs41_flags);
	json_t *trivial = json_object_get(doc, key_trivial);
	if (path == nullptr || *path == '\0')
		return fault(at, "no \"%s\"", key_path);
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

	acl_ptr acl(nfs4_acl_new(1));
	if (!acl)
		return fault(at, "%s", strerror(ENOMEM));
	size_t i;
	json_t *e;
	json_array_foreach(entries, i, e)
	{
		if (!json_entry(at, e, acl.get()))
			return false;
	}
	return keep(at, path, acl.get(), flags, items);
}

/* The JSON lines of text, the first of them line first_line + 1. */
bool
read_json_lines(std::string_view text, position at,
    std::vector<restore_item> &items)
{
	for (size_t pos = 0; pos < text.size();) {
		size_t end = text.find('\n', pos);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(pos, end - pos);
		pos = end + 1;
		at.line++;
		if (is_blank(line))
			continue;
		json_error_t error;
		json_ptr doc(json_loadb(line.data(), line.size(),
		    JSON_REJECT_DUPLICATES, &error));
		if (!doc)
			return fault(at, "JSON: %s", error.text);
		if (!json_document(at, doc.get(), items))
			return false;
	}
	return true;
}

/*
 * Lines are documents of their own: a long report is read in parts, one
 * thread a part, and the parts' items joined in order.  The first fault
 * by line is the one reported.
 */
bool
read_json(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	constexpr size_t part_size = 1 << 20;
	size_t parts =
	    std::min<size_t>(restore_threads(), text.size() / part_size + 1);
	if (parts <= 1)
		return read_json_lines(text, {name, 0}, items);

	struct part {
		std::string_view text;
		size_t first_line;
		std::vector<restore_item> items;
		std::string message;
		bool ok;
	};
	/* Seeding the hash tables is not itself safe to race. */
	json_object_seed(0);
	std::vector<part> work(parts);
	size_t start = 0, line = 0;
	for (size_t i = 0; i < parts; i++) {
		size_t end = i + 1 == parts ?
		    text.size() :
		    text.find('\n',
		        std::max(start, text.size() * (i + 1) / parts));
		end = end == std::string_view::npos ? text.size() : end + 1;
		work[i].text = text.substr(start, end - start);
		work[i].first_line = line;
		line += static_cast<size_t>(
		    std::count(work[i].text.begin(), work[i].text.end(), '\n'));
		start = end;
	}
	std::vector<std::thread> threads;
	for (part &p : work)
		threads.emplace_back([&p, name]() {
			position at{name, p.first_line, &p.message};
			p.ok = read_json_lines(p.text, at, p.items);
		});
	for (std::thread &t : threads)
		t.join();
	for (part &p : work) {
		if (!p.ok) {
			warnx("%s: %s", name, p.message.c_str());
			return false;
		}
		for (restore_item &item : p.items)
			items.push_back(std::move(item));
	}
	return true;
}

} // namespace

unsigned
restore_threads()
{
	/* The machine may be shared: a few threads take most of the gain. */
	unsigned n = std::thread::hardware_concurrency();
	return std::clamp(n / 2, 1u, 4u);
}

bool
read_restore_report(std::string_view text, const char *name,
    std::vector<restore_item> &items)
{
	items.clear();
	size_t first = text.find_first_not_of(" \t\r\n");
	bool ok = first != std::string_view::npos && text[first] == '{' ?
	    read_json(text, name, items) :
	    read_text(text, name, items);
	if (ok && items.empty()) {
		warnx("%s: the report names no file", name);
		ok = false;
	}
	return ok;
}
