/* SPDX-License-Identifier: BSD-2-Clause */
// The stored attribute value, as any program with write access may leave it.
#include "fuzz_common.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::silence_library();
	// What getnfs4acl -j reports of a stored value: compared with
	// jansson more often than the other harnesses do.
	const fuzz::rendering how = fuzz::rendering_of(data, size, 4);
	bool rendered = false;
	for (int is_dir : {0, 1}) {
		nfs4_acl *acl = acl_nfs4_xattr_load(data,
		    static_cast<uint32_t>(size), is_dir);
		if (acl == nullptr)
			continue;
		if (acl->naces != (size - 8) / 20)
			fuzz::fail("entry count");
		// The directory flag changes what loads, not the entries: when
		// both load they are the same, and one rendering and one round
		// trip check both.
		if (!rendered) {
			fuzz::render_all(acl, how);
			fuzz::pack_round_trip(acl);
		}
		rendered = true;
		nfs4_acl_free(acl);
	}
	return 0;
}
