/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The vocabularies: permission and entry-flag tables with their compact
 * and verbose forms, and the words of entry types and special principals.
 * The renderers, the parsers and the JSON report all read them from here.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string_view>

#include "v4acl.h"
#include "vocab_forms.h"

/* constexpr, so that the check below can read it. */
constexpr struct flag_desc perm_table[] = {
    {ACE_MASK_READ_DATA, "read_data", 'r'},
    {ACE_MASK_WRITE_DATA, "write_data", 'w'},
    {ACE_MASK_EXECUTE, "execute", 'x'},
    {ACE_MASK_APPEND_DATA, "append_data", 'p'},
    {ACE_MASK_DELETE_CHILD, "delete_child", 'D'},
    {ACE_MASK_DELETE, "delete", 'd'},
    {ACE_MASK_READ_ATTRIBUTES, "read_attributes", 'a'},
    {ACE_MASK_WRITE_ATTRIBUTES, "write_attributes", 'A'},
    {ACE_MASK_READ_NAMED_ATTRS, "read_xattr", 'R'},
    {ACE_MASK_WRITE_NAMED_ATTRS, "write_xattr", 'W'},
    {ACE_MASK_READ_ACL, "read_acl", 'c'},
    {ACE_MASK_WRITE_ACL, "write_acl", 'C'},
    {ACE_MASK_WRITE_OWNER, "write_owner", 'o'},
    {ACE_MASK_SYNCHRONIZE, "synchronize", 's'},
    /* Named sets, for the parsers only: their bits print above. */
    {0x1F01FF, "full_set", 0},
    {0x1301FF, "modify_set", 0},
    {0x20089, "read_set", 0},
    {0x116, "write_set", 0},
    /* The JSON report's summary words, which the parsers take too. */
    {0x1F01FF, "FULL_CONTROL", 0},
    {0x1301FF, "MODIFY", 0},
    {0x200A9, "READ", 0},
    {0x200A8, "TRAVERSE", 0},
    {0, nullptr, 0},
};

// Row 18 is the first summary word. A reader starting here runs on to the null-name row that ends
// perm_table.
const struct flag_desc *const nfs4_perm_summaries = &perm_table[18];
// Adding or removing a row above the summaries shifts the index, and this stops the build until it
// is corrected.
static_assert(std::string_view(perm_table[18].name) == "FULL_CONTROL" &&
    std::string_view(perm_table[17].name) == "write_set");

// Row order fixes the column order of the compact form and the name order of the verbose one.
constexpr struct flag_desc flag_table[] = {
    {ACE_FLAG_FILE_INHERIT, "file_inherit", 'f'},
    {ACE_FLAG_DIRECTORY_INHERIT, "dir_inherit", 'd'},
    {ACE_FLAG_INHERIT_ONLY, "inherit_only", 'i'},
    {ACE_FLAG_NO_PROPAGATE_INHERIT, "no_propagate", 'n'},
    {ACE_FLAG_SUCCESSFUL_ACCESS, "successfull_access", 'S'},
    {ACE_FLAG_FAILED_ACCESS, "failed_access", 'F'},
    {ACE_FLAG_INHERITED, "inherited", 'I'},
    {0, nullptr, 0},
};

const char *const ace_type_words[] = {"allow", "deny", "audit", "alarm"};
// Indexed by tag. Slot 0 holds no word, so readers must start at ACE_TAG_OWNER.
const char *const ace_special_words[] = {nullptr, "owner@", "group@",
    "everyone@"};

namespace {
constexpr v4acl::detail::compact_caches caches;
} // namespace

const v4acl::detail::compact_caches &
v4acl::detail::compact_forms()
{
	return caches;
}

size_t
v4acl::detail::compact_form(char *out, size_t room, uint32_t bits,
    const flag_desc *table)
{
	const compact_caches &caches = compact_forms();
	// Tables are recognised by address, so a copy of either one takes the slow loop below.
	const compact_cache *c = table == perm_table ? &caches.perms :
	    table == flag_table                      ? &caches.flags :
	                                               nullptr;
	if (c != nullptr && c->ready()) {
		// The extra byte is for the NUL, which the caller writes. SIZE_MAX signals failure because
		// 0 is a valid length for a table without letters.
		if (room < c->width() + 1)
			return SIZE_MAX;
		return c->write(out, bits);
	}
	size_t n = 0;
	// Stops at the first row without a letter, so lettered rows must come first: perm_table gives
	// 14 columns and its named sets none.
	while (table[n].letter != 0)
		n++;
	if (room < n + 1)
		return SIZE_MAX;
	// With only read_data and execute set, perm_table gives "r-x" and eleven dashes.
	for (size_t i = 0; i < n; i++)
		out[i] = (bits & table[i].bits) ? table[i].letter : '-';
	return n;
}

extern "C" int
format_flags_compact(char *buf, size_t size, int bits,
    const struct flag_desc *table)
{
	size_t n = v4acl::detail::compact_form(buf, size,
	    static_cast<uint32_t>(bits), table);
	if (n == SIZE_MAX)
		return -1;
	buf[n] = '\0';
	return 0;
}

extern "C" int
format_flags_verbose(char *buf, size_t size, int bits,
    const struct flag_desc *table)
{
	/* Each scan takes the first row sharing a bit, so names print once. */
	uint32_t left = static_cast<uint32_t>(bits);
	size_t len = 0;
	// Ends because each match clears at least one bit of left. Bits that no row names are dropped
	// without an error.
	for (;;) {
		const flag_desc *row = table;
		while (row->name != nullptr && (row->bits & left) == 0)
			row++;
		if (row->name == nullptr)
			break;
		size_t nlen = strlen(row->name);
		// The comparison keeps one byte beyond the name and its slash, so "read_data" alone needs
		// a size of 11. On failure the buffer may hold unterminated text.
		if (len + nlen + 1 >= size)
			return -1;
		memcpy(buf + len, row->name, nlen);
		buf[len + nlen] = '/';
		len += nlen + 1;
		left &= ~row->bits;
	}
	// The last slash becomes the NUL: "read_data/execute/" ends as "read_data/execute".
	if (len > 0) {
		buf[len - 1] = '\0';
	} else {
		if (size == 0)
			return -1;
		buf[0] = '\0';
	}
	return 0;
}

extern "C" int
format_perms(char *buf, size_t size, int mask, int verbose)
{
	// A zero mask gives an empty string when verbose, but 14 dashes when compact.
	return verbose ? format_flags_verbose(buf, size, mask, perm_table) :
	                 format_flags_compact(buf, size, mask, perm_table);
}

extern "C" int
format_ace_flags(char *buf, size_t size, int flags, int verbose)
{
	// File_inherit, dir_inherit and inherited together give "fd----I", or
	// "file_inherit/dir_inherit/inherited" when verbose.
	return verbose ? format_flags_verbose(buf, size, flags, flag_table) :
	                 format_flags_compact(buf, size, flags, flag_table);
}
