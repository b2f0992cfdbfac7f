/* SPDX-License-Identifier: BSD-2-Clause */
// A report for setnfs4acl --restore, text or JSON: whatever is
// accepted decodes to the entries and flags it was made of.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "restore_json.h"
#include "restore_report.h"
#include "v4acl.hpp"

namespace {

// The fast JSON reader takes what jansson takes, to the same items; it
// may leave to jansson only a report long enough to be read in parts.
void
compare_json_readers(std::string_view text)
{
	std::string padded(text);
	padded.append(JSON_PADDING, ' ');
	std::vector<restore_item> fast, slow;
	const bool fast_ok =
	    read_json_fast(std::string_view(padded).substr(0, text.size()),
	        "fuzz", fast);
	const bool slow_ok = read_json_jansson(text, "fuzz", slow);
	if (fast_ok != slow_ok && (fast_ok || text.size() <= 65536))
		fuzz::fail("the JSON readers disagree on a report");
	if (!fast_ok)
		return;
	if (fast.size() != slow.size())
		fuzz::fail("the JSON readers give different numbers of files");
	for (size_t i = 0; i < fast.size(); i++)
		if (fast[i].path != slow[i].path ||
		    fast[i].value != slow[i].value ||
		    fast[i].fault != slow[i].fault)
			fuzz::fail("the JSON readers give different items");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::silence_library();
	std::string_view text(reinterpret_cast<const char *>(data), size);
	// Compared on a sample chosen by hash (every committed input).
	const size_t first = text.find_first_not_of(" \t\r\n");
	if (first != std::string_view::npos && text[first] == '{' &&
	    (fuzz::every_form || fuzz::hash_of(data, size) % 4 == 0))
		compare_json_readers(text);
	std::vector<restore_item> items;
	if (!read_restore_report(text, "fuzz", items))
		return 0;
	if (items.empty())
		fuzz::fail("success without a file");
	for (const restore_item &item : items) {
		if (item.path.empty())
			fuzz::fail("empty path");
		/* A block that cannot be stored carries its reason alone. */
		if (!item.fault.empty()) {
			if (!item.value.empty())
				fuzz::fail("a value beside a fault");
			continue;
		}
		v4acl::acl_ptr acl(acl_nfs4_xattr_load(item.value.data(),
		    static_cast<uint32_t>(item.value.size()), 1));
		if (!acl)
			fuzz::fail("a restored value does not decode");
		if (acl->acl_flags & ~uint32_t{0x10007})
			fuzz::fail("a flag no report shows");
		void *buf;
		size_t len;
		if (acl_nfs4_xattr_pack(acl.get(), &buf, &len) != 0)
			fuzz::fail("a restored value does not encode again");
		std::string again(static_cast<char *>(buf), len);
		free(buf);
		if (again != item.value)
			fuzz::fail("a restored value changes in a round trip");
	}
	return 0;
}
