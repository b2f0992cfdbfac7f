/* SPDX-License-Identifier: BSD-2-Clause */
// Checks shared by the harnesses: every accepted ACL renders in every form
// and survives an encode and decode unchanged.
#ifndef V4ACL_FUZZ_COMMON_H
#define V4ACL_FUZZ_COMMON_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "json_report.h"
#include "v4acl.h"

namespace fuzz {

// The library writes its warnings through stderr; sanitizer reports go
// to descriptor 2 directly and stay visible.
inline void
silence_library()
{
	static FILE *null = fopen("/dev/null", "w");
	if (null != nullptr)
		stderr = null;
}

[[noreturn]] inline void
fail(const char *what)
{
	fprintf(fdopen(2, "w"), "fuzz check failed: %s\n", what);
	abort();
}

inline bool
has_bad_type(const nfs4_acl *acl)
{
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace))
		if (ace->type > ACE_TYPE_ALARM || ace->tag > ACE_TAG_EVERYONE)
			return true;
	return false;
}

inline bool
has_inheritance_on_file(const nfs4_acl *acl)
{
	if (acl->is_dir)
		return false;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace))
		if (ace->flags & ACE_FLAG_INHERITANCE)
			return true;
	return false;
}

inline void
render_all(const nfs4_acl *acl)
{
	const bool bad = has_bad_type(acl);
	for (int options = 0; options < 8; options++) {
		size_t len = 0;
		char *text = _nfs4_acl_to_text_np(acl, &len, options);
		if (text == nullptr) {
			if (!bad)
				fail("text of a valid ACL");
			continue;
		}
		if (bad || strlen(text) != len)
			fail("text length");
		free(text);
	}
	// The direct writer gives jansson's bytes, or fails where it fails.
	struct stat st = {};
	st.st_uid = 4294967294u;
	st.st_gid = 100;
	int trivial = 0;
	acl_is_trivial(acl, &trivial);
	for (int options : {0, FMT_NUMERIC, FMT_VERBOSE,
	         FMT_NUMERIC | FMT_VERBOSE}) {
		std::string expect;
		errno = 0;
		json_step ref = json_reference_report(expect, acl, trivial, st,
		    "fuzz/\"path\"", options);
		const int ref_errno = errno;
		output_buffer out;
		errno = 0;
		json_step step = json_write_report(out, acl, trivial, st,
		    "fuzz/\"path\"", options);
		if (step != ref || (step == json_step::build && errno != ref_errno))
			fail("JSON writer and jansson fail apart");
		if (step == json_step::done && (out.view() != expect ||
		        expect.find('\n') != std::string::npos))
			fail("JSON writer and jansson differ");
	}
}

inline void
pack_round_trip(const nfs4_acl *acl)
{
	void *buf = nullptr;
	size_t len = 0;
	if (acl_nfs4_xattr_pack(acl, &buf, &len) != 0) {
		if (acl->naces >= 1 && acl->naces <= NFS4_XATTR_MAX_ACES &&
		    !has_bad_type(acl) && !has_inheritance_on_file(acl))
			fail("pack refused a valid ACL");
		return;
	}
	nfs4_acl *back =
	    acl_nfs4_xattr_load(buf, static_cast<uint32_t>(len), acl->is_dir);
	if (back == nullptr || !nfs4_acl_equal(acl, back) ||
	    back->acl_flags != acl->acl_flags)
		fail("pack and load differ");
	nfs4_acl_free(back);
	free(buf);
}

} // namespace fuzz

#endif
