/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * -x and -X with principals alone.  The principals are read here; the
 * entries beside them go to the entry parsers as they stand, the
 * principals blanked out of the text, so that an entry that does not
 * parse is told of with the same message and place as without them.
 */
#include <err.h>
#include <string.h>

#include <vector>

#include "input.h"
#include "messages.h"
#include "operations.h"
#include "removals.h"

namespace {

using v4acl::acl_ptr;

/* An item of the list or file, in its order. */
struct item {
	bool principal;
	nfs4_ace ace;
};

bool
is_number(std::string_view s)
{
	return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

bool
is_named_tag(std::string_view tag)
{
	return tag == "user" || tag == "u" || tag == "group" || tag == "g";
}

bool
is_special(std::string_view word)
{
	for (uint32_t t = ACE_TAG_OWNER; t <= ACE_TAG_EVERYONE; t++)
		if (word == ace_special_words[t])
			return true;
	return false;
}

/* owner@, group@, everyone@, or a named tag and a qualifier, no more. */
bool
principal_shaped(std::string_view item)
{
	const size_t colon = item.find(':');
	if (colon == item.npos)
		return is_special(item);
	const std::string_view qualifier = item.substr(colon + 1);
	return is_named_tag(item.substr(0, colon)) && !qualifier.empty() &&
	    qualifier.find(':') == qualifier.npos;
}

std::string
reason(const nfs4_text_fault &fault)
{
	switch (fault.reason) {
	case NFS4_FAULT_UNKNOWN_USER:
		return "no such user";
	case NFS4_FAULT_UNKNOWN_GROUP:
		return "no such group";
	case NFS4_FAULT_INVALID_NUMBER:
		return "the number names no id";
	case NFS4_FAULT_SYSTEM:
		return strerror(fault.error);
	default:
		return "not a principal";
	}
}

/*
 * out: the items in order, the principals as they were read and the
 * entries taken in turn from entries.
 */
void
merge(const std::vector<item> &items, const nfs4_acl *entries, acl_ptr &out)
{
	out.reset(nfs4_acl_new(1));
	if (!out)
		err(1, nullptr);
	nfs4_ace *next = entries != nullptr ? nfs4_acl_first(entries) : nullptr;
	for (const item &i : items) {
		const nfs4_ace *ace = i.principal ? &i.ace : next;
		if (!i.principal)
			nfs4_acl_next(&next);
		if (nfs4_acl_append_copy(out.get(), ace) != 0)
			err(1, nullptr);
	}
}

} // namespace

principal_form
read_principal(std::string_view item, nfs4_ace &ace, std::string &why)
{
	/* The entry parser skips the same blanks before the tag. */
	const size_t first = item.find_first_not_of(" \t");
	if (first == item.npos || item.find('\0') != item.npos)
		return principal_form::none;
	item.remove_prefix(first);
	if (!principal_shaped(item))
		return principal_form::none;

	/*
	 * Read as the principal of an entry with no permissions, so that a
	 * name or number stands for the id it does in an entry.
	 */
	std::string probe(item);
	probe += "::allow";
	nfs4_text_fault fault{};
	library_quiet quiet;
	v4acl::ace_ptr parsed(nfs4_ace_from_text_ex(1, probe.data(), &fault));
	if (!parsed) {
		why = reason(fault);
		return principal_form::fault;
	}
	ace = *parsed;
	ace.type = PRINCIPAL_ALONE;
	ace.flags &= ACE_FLAG_IDENTIFIER_GROUP;
	ace.access_mask = 0;
	ace.link = {};
	return principal_form::principal;
}

bool
parse_removals(const char *text, const char *option, acl_ptr &out)
{
	constexpr std::string_view separators = ", \t\n\r\v\f";
	const std::string_view all(text);
	std::string entries(all);
	std::vector<item> items;
	bool any_entry = false;
	for (size_t pos = all.find_first_not_of(separators); pos != all.npos;
	     pos = all.find_first_not_of(separators, pos)) {
		size_t end = all.find_first_of(separators, pos);
		if (end == all.npos)
			end = all.size();
		const std::string_view word = all.substr(pos, end - pos);
		item i{};
		std::string why;
		switch (read_principal(word, i.ace, why)) {
		case principal_form::principal:
			i.principal = true;
			entries.replace(pos, word.size(), word.size(), ' ');
			break;
		case principal_form::none:
			if (is_number(word))
				why = "\"" + shown(word) +
				    "\": a position is a single number, alone "
				    "in its argument";
			else
				any_entry = true;
			break;
		case principal_form::fault:
			why = "principal \"" + shown(word) + "\": " + why;
			break;
		}
		if (!why.empty()) {
			/* An entry before it that does not parse comes first. */
			acl_ptr before;
			if (any_entry &&
			    !parse_list(entries.substr(0, pos).c_str(), option,
			        before))
				return false;
			warnx("%s: %s", option, why.c_str());
			return false;
		}
		items.push_back(i);
		pos = end;
	}
	/* Nothing given: the entry parser's own message. */
	if (items.empty())
		return parse_list(text, option, out);
	acl_ptr parsed;
	if (any_entry && !parse_list(entries.c_str(), option, parsed))
		return false;
	merge(items, parsed.get(), out);
	return true;
}

bool
parse_removal_file(const char *name, acl_ptr &out)
{
	std::string text;
	if (!read_all(name, text))
		return false;
	/* The lines as nfs4_acl_add_lines reads them. */
	std::string entries = text;
	std::vector<item> items;
	bool any_entry = false;
	size_t line = 0;
	for (size_t pos = 0; pos < text.size();) {
		size_t end = text.find('\n', pos);
		if (end == text.npos)
			end = text.size();
		line++;
		const size_t start = pos;
		std::string_view entry(text.data() + pos, end - pos);
		pos = end + 1;
		const size_t last = entry.find_last_not_of(" \t\r");
		entry = last == entry.npos ? std::string_view() :
		                             entry.substr(0, last + 1);
		const size_t first = entry.find_first_not_of(" \t");
		if (first == entry.npos || entry[first] == '#')
			continue;
		item i{};
		std::string why;
		switch (read_principal(entry, i.ace, why)) {
		case principal_form::principal:
			i.principal = true;
			/* A blank line, which the entry parser skips. */
			entries.replace(start, entry.size(), entry.size(), ' ');
			break;
		case principal_form::none:
			any_entry = true;
			break;
		case principal_form::fault: {
			acl_ptr before;
			if (any_entry &&
			    !parse_lines(name, entries.substr(0, start),
			        before))
				return false;
			warnx("%s: line %zu: principal \"%s\": %s",
			    display_name(name), line,
			    shown(entry.substr(first)).c_str(), why.c_str());
			return false;
		}
		}
		items.push_back(i);
	}
	if (items.empty())
		return parse_lines(name, text, out);
	acl_ptr parsed;
	if (any_entry && !parse_lines(name, entries, parsed))
		return false;
	merge(items, parsed.get(), out);
	return true;
}
