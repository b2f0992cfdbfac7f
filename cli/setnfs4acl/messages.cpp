/* SPDX-License-Identifier: BSD-2-Clause */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "messages.h"

namespace {

// Words the messages for entry text and ACL-flag lists that the library's parsers refuse, and lays
// out the word lists of the help. entry_fault_message cuts the entry and the token out of the text
// by the fault's offsets, then puts the field's name and reason_of's explanation behind the entry.
// What the user typed goes through quote, and so through shown, which shortens and escapes it. The
// words and letters offered are read from the parser's tables, so they follow a change there.
// library_quiet silences the library's own warnings meanwhile by swapping its message sink.
void
discard(void *, const char *)
{
}

/* The letters that bits stand for, in the order of table's lettered rows. */
std::string
letters_of(const flag_desc *table, uint32_t bits)
{
	std::string out;
	// The walk ends at the first row without a letter, so lettered rows must come before the
	// word-only ones. One bit in common is enough to add a row's letter.
	for (const flag_desc *row = table; row->letter != 0; row++)
		if (bits & row->bits)
			out += row->letter;
	return out;
}

/* Every letter of table, the words of the help aside. */
std::string
all_letters(const flag_desc *table)
{
	std::string out;
	for (const flag_desc *row = table; row->letter != 0; row++)
		out += row->letter;
	return out;
}

std::string
quote(std::string_view text)
{
	// The text is cut before the quotes go on, so a long one ends in ..." with its closing quote
	// intact.
	return "\"" + shown(text) + "\"";
}

/* "a, b, c or d" of the n words. */
std::string
one_of(const char *const *words, size_t n)
{
	std::string out;
	for (size_t i = 0; i < n; i++) {
		// The separator goes before each word but the first: one word stands bare, two become "a
		// or b".
		if (i > 0)
			out += i + 1 == n ? " or " : ", ";
		out += words[i];
	}
	return out;
}

std::string
types()
{
	return "(" + one_of(ace_type_words, std::size(ace_type_words)) + ")";
}

std::string
principals()
{
	// The first operand has to be a std::string, since + cannot join two char pointers.
	return std::string("(") + ace_special_words[ACE_TAG_OWNER] + ", " +
	    ace_special_words[ACE_TAG_GROUP] + ", " +
	    ace_special_words[ACE_TAG_EVERYONE] +
	    ", user:NAME, group:NAME, u:NAME or g:NAME)";
}

/* What a named principal's entry names: "user" or "group". */
const char *
principal_kind(std::string_view entry)
{
	// On an entry of blanks alone find_first_not_of gives npos; the min keeps remove_prefix within
	// the view, as going past its end is undefined.
	entry.remove_prefix(
	    std::min(entry.find_first_not_of(" \t"), entry.size()));
	// Without a colon, find gives npos and the whole entry is the tag. "g:staff:r" gives "g",
	// hence "group"; any tag but group or g counts as a user's.
	std::string_view tag = entry.substr(0, entry.find(':'));
	return tag == "group" || tag == "g" ? "group" : "user";
}

const char *
field_name(nfs4_entry_field field)
{
	switch (field) {
	case NFS4_ENTRY_TAG:
		return "principal";
	case NFS4_ENTRY_QUALIFIER:
		return "name";
	case NFS4_ENTRY_PERMISSIONS:
		return "permissions";
	case NFS4_ENTRY_FLAGS:
		return "flags";
	case NFS4_ENTRY_TYPE:
		return "type";
	case NFS4_ENTRY_ID:
		return "id";
	case NFS4_ENTRY_NONE:
		break;
	}
	// Null tells entry_fault_message to leave out the "field:" part.
	return nullptr;
}

/* A bad letter or word of the permissions or flags field. */
std::string
field_token_reason(const nfs4_text_fault &fault, std::string_view token)
{
	// reason_of comes here for the permissions and flags fields only, so whatever is not
	// permissions is flags.
	const bool perms = fault.field == NFS4_ENTRY_PERMISSIONS;
	const flag_desc *table = perms ? perm_table : flag_table;
	const char *what = perms ? "permission" : "flag";
	const std::string letters =
	    " (" + all_letters(table) + ", or - for none)";
	if (fault.reason == NFS4_FAULT_INVALID_LETTER) {
		// A quoted blank is easily overlooked in a message, so it is named in words.
		if (token == " " || token == "\t")
			return std::string("a blank is not a ") + what +
			    " letter" + letters;
		return quote(token) + " is not a " + what + " letter" + letters;
	}
	std::string reason = quote(token) + " is not a " + what + " word";
	/* A letter after a word: the field was read as words. */
	if (token.size() == 1 && token[0] != '-' &&
	    all_letters(table).find(token[0]) != std::string::npos)
		reason += " (a field is letters or words, not both)";
	else
		reason += " (see --help)";
	return reason;
}

std::string
id_rule()
{
	// The value left out is -1, which in 32 bits is the same as 4294967295: the first range stops
	// one below it, the second at -2.
	return "(an id is 0 to 4294967294, or -2147483648 to -2)";
}

std::string
reason_of(std::string_view entry, const nfs4_text_fault &fault,
    std::string_view token)
{
	// entry serves only to tell a user from a group; the text quoted is token. Fields without
	// wording of their own fall to the inner defaults, and a fault without a reason to "not
	// valid".
	switch (fault.reason) {
	case NFS4_FAULT_NUL:
		return "a NUL byte in the entry";
	case NFS4_FAULT_SYSTEM:
		return strerror(fault.error);
	case NFS4_FAULT_TOO_MANY_FIELDS:
		return "more fields after the id, which ends the entry: " +
		    quote(token);
	case NFS4_FAULT_UNKNOWN_USER:
		return "no user is named " + quote(token);
	case NFS4_FAULT_UNKNOWN_GROUP:
		return "no group is named " + quote(token);
	case NFS4_FAULT_INVALID_NUMBER:
		return quote(token) + " names no " + principal_kind(entry) +
		    " " + id_rule();
	case NFS4_FAULT_MISSING:
		switch (fault.field) {
		case NFS4_ENTRY_TAG:
			return "missing " + principals();
		case NFS4_ENTRY_QUALIFIER:
			return std::string("missing (the ") +
			    principal_kind(entry) + "'s name or id)";
		case NFS4_ENTRY_PERMISSIONS:
			return "missing (letters such as rwx, words joined "
			       "by /, or - for none)";
		case NFS4_ENTRY_TYPE:
			return "missing " + types();
		case NFS4_ENTRY_ID:
			return "missing after the \":\" that follows the type";
		default:
			return "missing";
		}
	case NFS4_FAULT_INVALID_LETTER:
	case NFS4_FAULT_INVALID_WORD:
		switch (fault.field) {
		case NFS4_ENTRY_TAG:
			return quote(token) + " is not a principal " +
			    principals();
		case NFS4_ENTRY_TYPE:
			return quote(token) + " is not a type " + types();
		case NFS4_ENTRY_PERMISSIONS:
		case NFS4_ENTRY_FLAGS:
			return field_token_reason(fault, token);
		default:
			return quote(token) + " is not valid";
		}
	case NFS4_FAULT_NO_ENTRY:
		return "no ACL entry";
	case NFS4_FAULT_NONE:
		break;
	}
	return "not valid";
}

/* text[offset, offset + length), kept within text. */
std::string_view
part(std::string_view text, size_t offset, size_t length)
{
	// substr throws when the offset is past the end, but clips the length by itself: offset 2 and
	// length 9 of "abc" give "c".
	if (offset > text.size())
		return {};
	return text.substr(offset, length);
}

/* Items laid out in columns under a heading, each "word letters". */
void
columns(std::string &out, const char *heading,
    const std::vector<std::pair<std::string, std::string>> &items)
{
	constexpr size_t width = 78;
	// A first pass finds the widest word and the widest letters, so that all cells can share one
	// width.
	size_t word = 0, letters = 0;
	for (const auto &[w, l] : items) {
		word = std::max(word, w.size());
		letters = std::max(letters, l.size());
	}
	// One blank between word and letters, two after the cell. With a widest word of 15 and one
	// letter, a cell takes 19 columns, and (78 - 2) / 19 puts 4 on a line.
	const size_t column = word + 1 + letters + 2;
	// At least one, even for a cell wider than the line: per_line is a divisor below.
	const size_t per_line = std::max<size_t>(1, (width - 2) / column);
	out += heading;
	out += '\n';
	for (size_t i = 0; i < items.size(); i++) {
		std::string cell = items[i].first;
		cell.resize(word + 1, ' ');
		cell += items[i].second;
		// The last cell of a line, or of the list, ends the line and is not padded to the column
		// width.
		const bool last =
		    (i + 1) % per_line == 0 || i + 1 == items.size();
		if (i % per_line == 0)
			out += "  ";
		if (!last)
			cell.resize(column, ' ');
		out += cell;
		if (last)
			out += '\n';
	}
}

std::string
acl_flag_words()
{
	std::string out = "(";
	// Each word keeps its comma, since the fixed ending always follows.
	for (const aclflag_desc *row = aclflag_table; row->flag != 0; row++)
		out += std::string(row->name) + ", ";
	return out + "comma-separated, or none alone)";
}

} // namespace

library_quiet::library_quiet()
{
	// The old sink and its argument are saved before the new one is set, as the destructor needs
	// both.
	previous_ = nfs4_get_message_sink(&previous_arg_);
	nfs4_set_message_sink(discard, nullptr);
}

library_quiet::~library_quiet()
{
	// Runs on every way out of the scope, exceptions included. Nested objects restore correctly
	// because they are destroyed in reverse order.
	nfs4_set_message_sink(previous_, previous_arg_);
}

std::string
shown(std::string_view text)
{
	// Cutting comes before escaping, so no escape is split; the result may be longer than the
	// excerpt, up to four bytes for each control byte.
	std::string cut = excerpt(text);
	std::string out;
	for (char c : cut) {
		// Where char is signed, the bytes of a UTF-8 character are negative and would pass for
		// control bytes in the test against 0x20.
		const auto u = static_cast<unsigned char>(c);
		// The backslash is doubled so that a typed \n (two characters) differs from a real
		// newline.
		if (c == '\\') {
			out += "\\\\";
		} else if (c == '\r') {
			out += "\\r";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c == '\n') {
			out += "\\n";
		} else if (u < 0x20 || u == 0x7F) {
			// Room for the backslash, the x, two digits and the final NUL: byte 0x1B gives \x1B.
			char hex[5];
			snprintf(hex, sizeof(hex), "\\x%02X", u);
			out += hex;
		} else {
			out += c;
		}
	}
	return out;
}

std::string
entry_fault_message(std::string_view text, const nfs4_text_fault &fault)
{
	std::string_view entry =
	    part(text, fault.entry.offset, fault.entry.length);
	// The token's offset counts from the start of text, not of the entry, so trimming the entry
	// below does not shift it.
	const std::string_view token =
	    part(text, fault.token_offset, fault.token_length);
	/* The aligned lines of a report: their indent is no part of it. */
	entry.remove_prefix(
	    std::min(entry.find_first_not_of(" \t"), entry.size()));
	std::string out = "entry " + quote(entry) + ": ";
	if (const char *name = field_name(fault.field))
		out += std::string(name) + " field: ";
	return out + reason_of(entry, fault, token);
}

std::string
acl_flags_fault_message(std::string_view text)
{
	const std::string words = acl_flag_words();
	if (text.empty())
		return "the ACL-flag list is empty " + words;
	// Words are checked from left to right and the first bad one is reported. In "protected," the
	// comma is at 9, so pos becomes 10, the length of the text; substr still allows that and gives
	// an empty word, which is refused.
	for (size_t pos = 0;;) {
		size_t comma = text.find(',', pos);
		// For the last word comma is npos, and the huge length is clipped to the end of the text.
		std::string_view word = text.substr(pos, comma - pos);
		const aclflag_desc *row = aclflag_table;
		while (row->flag != 0 && word != row->name)
			row++;
		if (word.empty())
			return "an empty word in the ACL-flag list " + words;
		if (row->flag == 0)
			return quote(word) + " is not an ACL flag " + words;
		if (comma == std::string_view::npos)
			break;
		pos = comma + 1;
	}
	// Reached when every word is known by itself and yet the list was refused, so the whole list
	// is quoted.
	return quote(text) + " is not a list of ACL flags " + words;
}

std::string
word_lists()
{
	std::vector<std::pair<std::string, std::string>> perms, sets, flags;
	// This walk goes on to the row without a name and so takes in the sets, which have no letter
	// of their own; letters_of spells them out from their bits.
	for (const flag_desc *row = perm_table; row->name != nullptr; row++)
		(row->letter != 0 ? perms : sets)
		    .push_back({row->name, letters_of(perm_table, row->bits)});
	for (const flag_desc *row = flag_table; row->name != nullptr; row++)
		flags.push_back({row->name, letters_of(flag_table, row->bits)});
	std::string out;
	columns(out,
	    "Permissions: letters, or words joined by / (- stands for none):",
	    perms);
	columns(out, "Words for sets of permissions, and their letters:", sets);
	columns(out, "Flags: letters, or words joined by /:", flags);
	return out;
}
