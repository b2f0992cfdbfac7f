/* SPDX-License-Identifier: BSD-2-Clause */
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <string_view>

#include "input.h"
#include "messages.h"

bool
read_all(const char *name, std::string &out)
{
	// Appends to out without clearing it, and after a read error out keeps the bytes that arrived
	// before it.
	FILE *f = strcmp(name, "-") == 0 ? stdin : fopen(name, "re");
	if (f == nullptr) {
		warn("%s", name);
		return false;
	}
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	// fread gives 0 both at the end and on an error, and only ferror tells them apart. It has to
	// be asked before the stream is closed.
	bool ok = !ferror(f);
	if (!ok)
		warn("%s", name);
	if (f != stdin)
		fclose(f);
	return ok;
}

const char *
display_name(const char *name)
{
	return strcmp(name, "-") == 0 ? "standard input" : name;
}

namespace {

/*
 * Whether the entry at fault lacks a field and a blank follows it: the
 * rest of what the user meant as one entry went to the next one.
 */
bool
split_by_blank(std::string_view text, const nfs4_text_fault &fault)
{
	// The first byte after the entry: offset 4 and length 6 give 10. Blanks that merely trail the
	// text do not count, as something else must follow them.
	const size_t end = fault.entry.offset + fault.entry.length;
	return fault.reason == NFS4_FAULT_MISSING && end < text.size() &&
	    (text[end] == ' ' || text[end] == '\t') &&
	    text.find_first_not_of(" \t", end) != std::string_view::npos;
}

} // namespace

bool
parse_list(const char *text, const char *option, v4acl::acl_ptr &out)
{
	// Whatever out held is dropped before parsing, so after a false return its old ACL is gone.
	out.reset(nfs4_acl_new(1));
	if (!out)
		err(1, nullptr);
	nfs4_text_fault fault{};
	library_quiet quiet;
	if (nfs4_acl_add_list_ex(out.get(), text, &fault) == 0)
		return true;
	if (fault.reason == NFS4_FAULT_NO_ENTRY)
		warnx("%s: no ACL entries given", option);
	else
		warnx("%s: %s%s", option,
		    entry_fault_message(text, fault).c_str(),
		    split_by_blank(text, fault) ?
		        "; a blank separates entries, as a comma does" :
		        "");
	return false;
}

bool
parse_file(const char *name, v4acl::acl_ptr &out)
{
	std::string text;
	// A file that could not be read to its end is not parsed, and out is then left alone.
	return read_all(name, text) && parse_lines(name, text, out);
}

bool
parse_lines(const char *name, const std::string &text, v4acl::acl_ptr &out)
{
	out.reset(nfs4_acl_new(1));
	if (!out)
		err(1, nullptr);
	nfs4_text_fault fault{};
	library_quiet quiet;
	if (nfs4_acl_add_lines_ex(out.get(), text.data(), text.size(),
	        &fault) == 0)
		return true;
	if (fault.reason == NFS4_FAULT_NO_ENTRY)
		warnx("%s: no ACL entries", display_name(name));
	else
		warnx("%s: line %zu: %s", display_name(name), fault.entry.line,
		    entry_fault_message(text, fault).c_str());
	return false;
}

bool
parse_position(const char *text, uint32_t &position)
{
	std::string_view s(text);
	auto r = std::from_chars(s.data(), s.data() + s.size(), position, 10);
	// The whole text must be digits that fit 32 bits: "12x" stops before the x and "4294967296" is
	// out of range, so both fail. "0" passes. position may be set even on failure, as "12x" leaves
	// 12 in it.
	return !s.empty() && s[0] != '-' && s[0] != '+' &&
	    r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool
all_digits(const char *text)
{
	// The empty text needs its own test, since both lengths would be 0 and match.
	return *text != '\0' && strspn(text, "0123456789") == strlen(text);
}

std::string
excerpt(std::string_view text)
{
	if (text.size() <= EXCERPT_MAX)
		return std::string(text);
	// text[n] is the first byte cut off, and exists because the text is longer than the limit. If
	// it is the third byte of a character, n goes back by 2 and the character is dropped whole.
	// Three steps suffice, as a UTF-8 sequence has at most four bytes.
	size_t n = EXCERPT_MAX;
	/* Back to the first byte of a UTF-8 sequence. */
	for (int i = 0; i < 3 && (text[n] & 0xC0) == 0x80; i++)
		n--;
	return std::string(text.substr(0, n)) + "...";
}
