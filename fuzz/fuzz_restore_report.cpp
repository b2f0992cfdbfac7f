/* SPDX-License-Identifier: BSD-2-Clause */
// A report for setnfs4acl --restore, text or JSON: whatever is
// accepted decodes to the entries and flags it was made of.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "restore_report.h"
#include "v4acl.hpp"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::silence_library();
	std::string_view text(reinterpret_cast<const char *>(data), size);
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
