/* SPDX-License-Identifier: BSD-2-Clause */
// ACL-flag text given to the parser.
#include <string>

#include "fuzz_common.h"

// Aborts unless accepted text yields only the low three bits and refused text leaves the output
// alone with errno EINVAL.
extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::silence_library();
	std::string text(reinterpret_cast<const char *>(data), size);
	// Has bits above 0x7, so a success that stores nothing is caught too.
	uint32_t flags = 0xDEADBEEF;
	if (nfs4_aclflags_from_text(text.data(), &flags)) {
		if ((flags & ~0x7u) != 0)
			fuzz::fail("flag word out of range");
	} else if (flags != 0xDEADBEEF || errno != EINVAL) {
		fuzz::fail("failure changed the output");
	}
	return 0;
}
