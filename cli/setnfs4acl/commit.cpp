/* SPDX-License-Identifier: BSD-2-Clause */
/* Deciding a new ACL's flag word and giving the ACL to its file. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "backup.h"
#include "commit.h"
#include "name_cache.h"
#include "output.h"
#include "output_buffer.h"
#include "text_report.h"
#include "v4acl.hpp"

namespace {

// Returns false whatever happens, so a caller can fail and fill why in one return statement. It
// reads errno, so nothing that may change errno can come between the failing call and this one.
bool
errno_reason(std::string &why, const char *what)
{
	why = std::string(what) + ": " + strerror(errno);
	return false;
}

/* Tells mode's log, if any, what became of path. */
void
note(const commit_mode &mode, const std::string &path, const change &c)
{
	if (mode.log != nullptr)
		mode.log->note(path, c);
}

std::string
count_text(int64_t entries)
{
	if (entries == NO_VALUE)
		return "no ACL";
	if (entries == INVALID_VALUE)
		return "an invalid ACL";
	return std::to_string(entries) + (entries == 1 ? " entry" : " entries");
}

} // namespace

int64_t
stored_entries(std::string_view value, bool has_value)
{
	if (!has_value)
		return NO_VALUE;
	/* The flag word, the count, and for each entry at least its type,
	 * flags, mask and the length of its principal. */
	constexpr size_t HEAD = 8, ENTRY_MIN = 16;
	if (value.size() < HEAD)
		return INVALID_VALUE;
	const auto *p = reinterpret_cast<const unsigned char *>(value.data());
	const uint32_t count = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 |
	    uint32_t{p[6]} << 8 | uint32_t{p[7]};
	// Dividing the room left, instead of multiplying the count, cannot overflow however large the
	// count is. A value of 40 bytes has room for (40 - 8) / 16 = 2 entries, so a count of 3 is
	// invalid.
	if (count > (value.size() - HEAD) / ENTRY_MIN)
		return INVALID_VALUE;
	return count;
}

std::string
change_line(const std::string &path, const change &c)
{
	if (!c.changed)
		return path + ": unchanged\n";
	return path + ": " + count_text(c.before) + " -> " +
	    count_text(c.after) + "\n";
}

uint32_t
new_flags(const flag_rule &rule, uint32_t flags, bool entries_changed)
{
	if (rule.exact)
		return flags;
	// The trivial flag replaces the whole word, while changed entries clear that one bit and keep
	// the rest.
	if (rule.makes_trivial)
		flags = ACL_FLAG_TRIVIAL;
	else if (entries_changed)
		flags &= ~uint32_t{ACL_FLAG_TRIVIAL};
	// Comes last so that given words win over the bits chosen above. Only the ACL_FLAG_NFS41 bits
	// are replaced, so the trivial mark stays as just decided.
	if (rule.words_given)
		flags = (flags & ~ACL_FLAG_NFS41) | rule.words;
	return flags;
}

bool
print_report(const std::string &path, const struct stat &st,
    const nfs4_acl *acl, bool numeric, std::string &why)
{
	// Everything is rendered into the two buffers before the first write, so a failure here prints
	// nothing of the report.
	output_buffer lines;
	v4acl::malloc_ptr<char> flags;
	char *text = nullptr;
	if (nfs4_acl_append_text(acl, numeric ? FMT_NUMERIC : 0,
	        name_cache::lookup, nullptr, &lines.data, &lines.cap,
	        &lines.len) != 0 ||
	    !nfs4_aclflags_to_text(acl->acl_flags, &text))
		return errno_reason(why, "cannot render the ACL");
	flags.reset(text);

	output_buffer out;
	bool grown = true;
	// One failed append leaves grown false for good, even when later ones succeed, so a single
	// test after the last line is enough.
	auto emit = [&](std::string_view s) { grown = out.append(s) && grown; };
	text_report::put_file_lines(emit, path.c_str(), st);
	text_report::put_acl_lines(emit,
	    (acl->acl_flags & ACL_FLAG_TRIVIAL) != 0, flags.get());
	if (!grown)
		return errno_reason(why, "cannot render the ACL");
	output::write(out.view());
	output::write(lines.view());
	return true;
}

bool
commit(set_target &t, const std::string &path, nfs4_acl *acl,
    const flag_rule &rule, const commit_mode &mode, std::string &why)
{
	const std::string_view old = t.value();
	/* A value too short for a flag word holds no entries. */
	const bool had = t.has_value() && old.size() >= 4;
	// 1 when the entries match, 0 when they differ or there is no value to compare, negative on
	// failure. The flag word is left out of this comparison because new_flags needs its result to
	// decide that word.
	int same =
	    had ? nfs4_xattr_holds(old.data(), old.size(), acl, false) : 0;
	if (same < 0)
		return errno_reason(why, "cannot encode the ACL");
	acl->acl_flags = new_flags(rule, acl->acl_flags, same == 0);

	if (mode.test)
		return print_report(path, t.status(), acl, mode.numeric, why);
	// Equal entries may still come with a new flag word, so the value is compared again with the
	// word included. Only a full match skips the backup and the write.
	if (same == 1) {
		int whole = nfs4_xattr_holds(old.data(), old.size(), acl, true);
		if (whole < 0)
			return errno_reason(why, "cannot encode the ACL");
		if (whole == 1) {
			note(mode, path, {});
			return true;
		}
	}
	const change done{true, stored_entries(old, t.has_value()), acl->naces};
	/* The value recorded is the one compared above, from this read. */
	if (mode.backup != nullptr && !mode.backup->record(t, path, why))
		return false;
	// Reached only once the backup, if there is one, has recorded the old value. The log is told
	// after the write succeeds, so a failed file is never noted.
	if (t.write_acl(acl) != 0) {
		why = strerror(errno);
		return false;
	}
	note(mode, path, done);
	return true;
}
