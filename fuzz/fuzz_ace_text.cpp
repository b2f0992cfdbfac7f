/* SPDX-License-Identifier: BSD-2-Clause */
// Entry text given to the parser and the editing operations.  The first
// byte picks the insert position; the rest is the text.
#include <string>

#include "fuzz_common.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::silence_library();
	if (size == 0)
		return 0;
	const fuzz::rendering how = fuzz::rendering_of(data, size, 16);
	const uint32_t positions[] = {0, 1, 2, 3, 0xFFFFFFFF};
	const uint32_t index = positions[data[0] % 5];
	const std::string text(reinterpret_cast<const char *>(data) + 1,
	    size - 1);

	for (int is_dir : {0, 1}) {
		std::string copy = text; // the parser splits it in place
		nfs4_ace *ace = nfs4_ace_from_text(is_dir, copy.data());
		if (ace != nullptr &&
		    (ace->tag > ACE_TAG_EVERYONE ||
		        ace->type > ACE_TYPE_ALARM ||
		        (ace->access_mask & ~ACE_MASK_ALL) != 0))
			fuzz::fail("parsed entry out of range");
		free(ace);
		// The directory flag changes only which entry flags an entry
		// takes: the editing, the renderings and the round trip run
		// for one of the two, the hash choosing which.
		if (is_dir != static_cast<int>(how.spare & 1) &&
		    !fuzz::every_form)
			continue;

		nfs4_acl *acl = nfs4_acl_new(is_dir);
		if (acl == nullptr)
			return 0;
		nfs4_acl_insert(acl,
		    nfs4_ace_new(is_dir, 0, 0, 0x1F01FF, ACE_TAG_OWNER, -1), 0);
		nfs4_acl_insert(acl,
		    nfs4_ace_new(is_dir, 0, 0, 0x120089, ACE_TAG_EVERYONE, -1),
		    1);
		copy = text;
		const uint32_t before = acl->naces;
		int r = nfs4_acl_add_text(acl, copy.data(), &index);
		if (acl->naces != before + (r == 0 ? 1 : 0))
			fuzz::fail("entry count after add");
		fuzz::render_all(acl, how);
		fuzz::pack_round_trip(acl);

		copy = text;
		std::string to = "everyone@:r::deny";
		nfs4_acl_replace_matching(acl, copy.data(), to.data());
		if (acl->naces != before + (r == 0 ? 1 : 0))
			fuzz::fail("entry count after replace");
		nfs4_acl_free(acl);
	}
	return 0;
}
