/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Whole lists of entries as text: the command-line form (entries separated
 * by commas or white space) and blocks of lines, one entry a line, as the
 * text report prints them for one file.
 */
#include <errno.h>
#include <string.h>

#include <string>
#include <string_view>

#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using v4acl::ace_ptr;

constexpr std::string_view blanks = " \t";

/* Parses one entry and appends it; the parser's messages stand. */
int
append_entry(nfs4_acl *acl, std::string_view text)
{
	/* The parser splits its text in place and stops at a NUL. */
	if (text.find('\0') != std::string_view::npos) {
		errno = EINVAL;
		return -1;
	}
	std::string copy(text);
	ace_ptr ace(nfs4_ace_from_text(acl->is_dir, copy.data()));
	if (!ace) {
		/* The text was not empty, so ENODATA cannot stand here. */
		errno = EINVAL;
		return -1;
	}
	if (nfs4_acl_insert(acl, ace.get(), acl->naces) != 0)
		return -1;
	ace.release();
	return 0;
}

/* Takes the entries appended since naces held before back out. */
void
undo(nfs4_acl *acl, uint32_t before)
{
	int saved = errno;
	while (acl->naces > before)
		nfs4_acl_remove_at(acl, acl->naces - 1);
	errno = saved;
}

void
set_where(nfs4_text_error *where, size_t offset, size_t length, size_t line)
{
	if (where != nullptr) {
		where->offset = offset;
		where->length = length;
		where->line = line;
	}
}

} // namespace

extern "C" int
nfs4_acl_add_list(nfs4_acl *acl, const char *text, nfs4_text_error *where)
{
	if (acl == nullptr || text == nullptr) {
		errno = EINVAL;
		return -1;
	}
	constexpr std::string_view separators = ", \t\n\r\v\f";
	const std::string_view all(text);
	const uint32_t before = acl->naces;
	size_t pos = all.find_first_not_of(separators);
	while (pos != std::string_view::npos) {
		size_t end = all.find_first_of(separators, pos);
		if (end == std::string_view::npos)
			end = all.size();
		if (append_entry(acl, all.substr(pos, end - pos)) != 0) {
			set_where(where, pos, end - pos, 1);
			undo(acl, before);
			return -1;
		}
		pos = all.find_first_not_of(separators, end);
	}
	if (acl->naces == before) {
		set_where(where, 0, all.size(), 1);
		errno = ENODATA;
		return -1;
	}
	return 0;
}

extern "C" int
nfs4_acl_add_lines(nfs4_acl *acl, const char *text, size_t len,
    nfs4_text_error *where)
{
	if (acl == nullptr || (text == nullptr && len != 0)) {
		errno = EINVAL;
		return -1;
	}
	const std::string_view all(text != nullptr ? text : "", len);
	const uint32_t before = acl->naces;
	size_t line = 0;
	for (size_t pos = 0; pos < all.size();) {
		size_t end = all.find('\n', pos);
		if (end == std::string_view::npos)
			end = all.size();
		line++;
		std::string_view entry = all.substr(pos, end - pos);
		const size_t start = pos;
		pos = end + 1;

		/* Editors leave trailing blanks and carriage returns. */
		size_t last = entry.find_last_not_of(" \t\r");
		entry = last == std::string_view::npos ?
		    std::string_view() :
		    entry.substr(0, last + 1);
		size_t first = entry.find_first_not_of(blanks);
		if (first == std::string_view::npos || entry[first] == '#')
			continue;
		if (append_entry(acl, entry) != 0) {
			set_where(where, start, entry.size(), line);
			undo(acl, before);
			return -1;
		}
	}
	if (acl->naces == before) {
		set_where(where, 0, all.size(), line);
		errno = ENODATA;
		return -1;
	}
	return 0;
}
