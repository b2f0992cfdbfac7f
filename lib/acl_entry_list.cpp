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

/*
 * Parses one entry and appends it; the parser's messages stand.  fault,
 * unless null, gets the parser's account with offsets into the entry.
 */
int
append_entry(nfs4_acl *acl, std::string_view text, nfs4_text_fault *fault)
{
	/* The parser splits its text in place and stops at a NUL. */
	if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
		if (fault != nullptr) {
			*fault = {};
			fault->reason = NFS4_FAULT_NUL;
			fault->token_offset = nul;
			fault->token_length = 1;
		}
		errno = EINVAL;
		return -1;
	}
	std::string copy(text);
	ace_ptr ace(nfs4_ace_from_text_ex(acl->is_dir, copy.data(), fault));
	if (!ace) {
		/* The text was not empty, so ENODATA cannot stand here. */
		errno = EINVAL;
		return -1;
	}
	if (nfs4_acl_insert(acl, ace.get(), acl->naces) != 0) {
		if (fault != nullptr) {
			fault->reason = NFS4_FAULT_SYSTEM;
			fault->error = errno;
		}
		return -1;
	}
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

/* The failing entry's place in the whole text, its token moved with it. */
void
place(nfs4_text_fault *fault, size_t offset, size_t length, size_t line)
{
	if (fault != nullptr) {
		fault->entry = {offset, length, line};
		fault->token_offset += offset;
	}
}

/* A fault of the whole text rather than of one entry. */
void
whole(nfs4_text_fault *fault, nfs4_text_fault_reason reason, int error,
    nfs4_text_error entry)
{
	if (fault != nullptr) {
		*fault = {};
		fault->entry = entry;
		fault->reason = reason;
		fault->error = error;
	}
}

/*
 * The list functions in their first form: where holds the entry alone,
 * on failure.
 */
int
told(int r, const nfs4_text_fault &fault, nfs4_text_error *where)
{
	if (r != 0 && where != nullptr)
		*where = fault.entry;
	return r;
}

} // namespace

extern "C" int
nfs4_acl_add_list_ex(nfs4_acl *acl, const char *text, nfs4_text_fault *fault)
{
	if (acl == nullptr || text == nullptr) {
		whole(fault, NFS4_FAULT_SYSTEM, EINVAL, {});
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
		if (append_entry(acl, all.substr(pos, end - pos), fault) != 0) {
			place(fault, pos, end - pos, 1);
			undo(acl, before);
			return -1;
		}
		pos = all.find_first_not_of(separators, end);
	}
	if (acl->naces == before) {
		whole(fault, NFS4_FAULT_NO_ENTRY, 0, {0, all.size(), 1});
		errno = ENODATA;
		return -1;
	}
	whole(fault, NFS4_FAULT_NONE, 0, {});
	return 0;
}

extern "C" int
nfs4_acl_add_lines_ex(nfs4_acl *acl, const char *text, size_t len,
    nfs4_text_fault *fault)
{
	if (acl == nullptr || (text == nullptr && len != 0)) {
		whole(fault, NFS4_FAULT_SYSTEM, EINVAL, {});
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
		if (append_entry(acl, entry, fault) != 0) {
			place(fault, start, entry.size(), line);
			undo(acl, before);
			return -1;
		}
	}
	if (acl->naces == before) {
		whole(fault, NFS4_FAULT_NO_ENTRY, 0, {0, all.size(), line});
		errno = ENODATA;
		return -1;
	}
	whole(fault, NFS4_FAULT_NONE, 0, {});
	return 0;
}

extern "C" int
nfs4_acl_add_list(nfs4_acl *acl, const char *text, nfs4_text_error *where)
{
	if (acl == nullptr || text == nullptr) {
		errno = EINVAL;
		return -1;
	}
	nfs4_text_fault fault;
	return told(nfs4_acl_add_list_ex(acl, text, &fault), fault, where);
}

extern "C" int
nfs4_acl_add_lines(nfs4_acl *acl, const char *text, size_t len,
    nfs4_text_error *where)
{
	if (acl == nullptr || (text == nullptr && len != 0)) {
		errno = EINVAL;
		return -1;
	}
	nfs4_text_fault fault;
	return told(nfs4_acl_add_lines_ex(acl, text, len, &fault), fault,
	    where);
}
