/* SPDX-License-Identifier: BSD-2-Clause */
/* Reading back the values of the text report's header lines. */
#include <string>

#include "text_report.h"
#include "v4acl.h"

namespace text_report {

namespace {

template <class T>
bool
whole_number(std::string_view s, T &out, int base)
{
	if (s.empty())
		return false;
	// from_chars skips no leading blanks, and the end check refuses trailing text: "12x" stops at
	// the x and fails. A number outside T's range fails too.
	auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
	return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

} // namespace

value_fault
read_value(header_line which, std::string_view v, uint32_t &acl_flags)
{
	// Signed, because put_file_lines writes ids as int: uid 4294967295 goes out as -1, which an
	// unsigned parse would refuse. The number is only checked, then dropped.
	int32_t id;
	uint32_t mode;
	switch (which) {
	case OWNER:
	case GROUP:
		return whole_number(v, id, 10) ? value_fault::none :
		                                 value_fault::bad_id;
	case MODE:
		return whole_number(v, mode, 8) ? value_fault::none :
		                                  value_fault::bad_mode;
	case TRIVIAL:
		if (v == "true")
			acl_flags |= ACL_FLAG_TRIVIAL;
		else if (v != "false")
			return value_fault::bad_trivial;
		return value_fault::none;
	case ACL_FLAGS: {
		if (v == no_acl_flags)
			return value_fault::none;
		/* The parser splits its text in place. */
		std::string words(v);
		// Parsed apart from acl_flags, so that a refused text leaves the caller's flags as they
		// were and an accepted one keeps a trivial bit set earlier.
		uint32_t bits = 0;
		if (!nfs4_aclflags_from_text(words.data(), &bits))
			return value_fault::bad_acl_flags;
		acl_flags |= bits;
		return value_fault::none;
	}
	default:
		return value_fault::none;
	}
}

} // namespace text_report
