/* SPDX-License-Identifier: BSD-2-Clause */
// Entry text read whole: a command-line list or a block of entry lines (the
// first byte chooses), as setnfs4acl reads -s and entry files.
#include <string>

#include "fuzz_common.h"
#include "v4acl.hpp"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::silence_library();
	if (size == 0)
		return 0;
	const bool lines = data[0] & 1;
	std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	const std::string before = text;
	v4acl::acl_ptr acl(nfs4_acl_new(data[0] & 2 ? 1 : 0));
	if (!acl)
		return 0;
	nfs4_text_error where{~size_t{0}, ~size_t{0}, ~size_t{0}};
	int r = lines ?
	    nfs4_acl_add_lines(acl.get(), text.data(), text.size(), &where) :
	    nfs4_acl_add_list(acl.get(), text.c_str(), &where);
	if (text != before)
		fuzz::fail("the text was changed");
	if (r != 0) {
		if (acl->naces != 0)
			fuzz::fail("a failure left entries behind");
		if (errno != EINVAL && errno != ENODATA && errno != ENOMEM)
			fuzz::fail("unexpected errno");
		if (where.offset > text.size() ||
		    where.length > text.size() - where.offset)
			fuzz::fail("the failing entry lies outside the text");
		return 0;
	}
	if (acl->naces == 0)
		fuzz::fail("success without entries");
	// Entries parse for a directory, so every ACL of 1 to 128 encodes.
	acl->is_dir = 1;
	void *buf;
	size_t len;
	if (acl->naces <= NFS4_XATTR_MAX_ACES) {
		if (acl_nfs4_xattr_pack(acl.get(), &buf, &len) != 0)
			fuzz::fail("parsed entries do not encode");
		free(buf);
	}
	return 0;
}
