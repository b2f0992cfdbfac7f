/* SPDX-License-Identifier: BSD-2-Clause */
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <string_view>

#include "input.h"

bool
read_all(const char *name, std::string &out)
{
	FILE *f = strcmp(name, "-") == 0 ? stdin : fopen(name, "re");
	if (f == nullptr) {
		warn("%s", name);
		return false;
	}
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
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

bool
parse_list(const char *text, const char *option, v4acl::acl_ptr &out)
{
	out.reset(nfs4_acl_new(1));
	if (!out)
		err(1, nullptr);
	nfs4_text_error where{};
	if (nfs4_acl_add_list(out.get(), text, &where) == 0)
		return true;
	if (errno == ENODATA)
		warnx("%s: no ACL entries given", option);
	else
		warnx("%s: invalid ACL entry \"%s\"", option,
		    excerpt({text + where.offset, where.length}).c_str());
	return false;
}

bool
parse_file(const char *name, v4acl::acl_ptr &out)
{
	std::string text;
	if (!read_all(name, text))
		return false;
	out.reset(nfs4_acl_new(1));
	if (!out)
		err(1, nullptr);
	nfs4_text_error where{};
	if (nfs4_acl_add_lines(out.get(), text.data(), text.size(), &where) ==
	    0)
		return true;
	if (errno == ENODATA)
		warnx("%s: no ACL entries", display_name(name));
	else
		warnx("%s: line %zu: invalid ACL entry", display_name(name),
		    where.line);
	return false;
}

bool
parse_position(const char *text, uint32_t &position)
{
	std::string_view s(text);
	auto r = std::from_chars(s.data(), s.data() + s.size(), position, 10);
	return !s.empty() && s[0] != '-' && s[0] != '+' &&
	    r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool
all_digits(const char *text)
{
	return *text != '\0' && strspn(text, "0123456789") == strlen(text);
}

std::string
excerpt(std::string_view text)
{
	if (text.size() <= EXCERPT_MAX)
		return std::string(text);
	size_t n = EXCERPT_MAX;
	/* Back to the first byte of a UTF-8 sequence. */
	for (int i = 0; i < 3 && (text[n] & 0xC0) == 0x80; i++)
		n--;
	return std::string(text.substr(0, n)) + "...";
}
