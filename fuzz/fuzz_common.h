/* SPDX-License-Identifier: BSD-2-Clause */
// Checks shared by the harnesses: every accepted ACL renders in every form
// and survives an encode and decode unchanged.
#ifndef V4ACL_FUZZ_COMMON_H
#define V4ACL_FUZZ_COMMON_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "json_reference.h"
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

/*
 * How an input is rendered, picked by a hash of its bytes.  A name look-up
 * costs more than all the rest of a run, so one input in eight takes the
 * named path (principals by name as well as by number; fuzz/run gives the
 * harnesses a small passwd and group database), the others only numeric
 * forms.  Building the jansson document is the other large cost: each
 * input compares the direct writer with it under one option set, the
 * hash choosing which, and for an ACL of more than JSON_ENTRIES entries
 * one input in eight compares the whole document, the others that of the
 * first JSON_ENTRIES entries (what differs with the number of entries, the
 * growth of the writer's buffer, is compared whole in the unit test).  The
 * stored-value harness compares every input (all_json), the others one in
 * four.
 */
constexpr uint32_t JSON_ENTRIES = 8;
struct rendering {
	bool named;
	int json_options;
	bool whole_json; // else the document of the first entries only
	bool json;       // whether to compare the JSON documents at all
};

inline rendering
rendering_of(const uint8_t *data, size_t size, bool all_json)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < size; i++)
		h = (h ^ data[i]) * 16777619u;
	const bool named = (h & 7) == 0;
	static constexpr int sets[] = {FMT_NUMERIC, FMT_NUMERIC | FMT_VERBOSE,
	    0, FMT_VERBOSE};
	return {named, sets[(h >> 3) % (named ? 4 : 2)], ((h >> 5) & 7) == 0,
	    all_json || ((h >> 8) & 3) == 0};
}

inline void
compare_json(const nfs4_acl *acl, int options)
{
	struct stat st = {};
	st.st_uid = 4294967294u;
	st.st_gid = 100;
	int trivial = 0;
	acl_is_trivial(acl, &trivial);
	std::string expect;
	errno = 0;
	json_step ref = json_reference_report(expect, acl, trivial, st,
	    "fuzz/\"path\"", options);
	const int ref_errno = errno;
	static output_buffer out; // one for every input
	out.len = 0;
	errno = 0;
	json_step step =
	    json_write_report(out, acl, trivial, st, "fuzz/\"path\"", options);
	if (step != ref || (step == json_step::build && errno != ref_errno))
		fail("JSON writer and jansson fail apart");
	if (step == json_step::done &&
	    (out.view() != expect || expect.find('\n') != std::string::npos))
		fail("JSON writer and jansson differ");
}

inline void
render_all(const nfs4_acl *acl, const rendering &how)
{
	const bool named = how.named;
	const bool bad = has_bad_type(acl);
	for (int options = 0; options < 8; options++) {
		if (!named && !(options & FMT_NUMERIC))
			continue;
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
	if (!how.json)
		return;
	nfs4_acl *head = nullptr;
	if (acl->naces > JSON_ENTRIES && !how.whole_json) {
		head = nfs4_acl_new(acl->is_dir);
		if (head == nullptr)
			return;
		head->acl_flags = acl->acl_flags;
		for (nfs4_ace *ace = nfs4_acl_first(acl);
		     ace != nullptr && head->naces < JSON_ENTRIES;
		     nfs4_acl_next(&ace)) {
			nfs4_ace *copy = nfs4_ace_new(1, ace->type, ace->flags,
			    ace->access_mask, ace->tag, ace->id);
			if (copy == nullptr ||
			    nfs4_acl_insert(head, copy, head->naces) != 0)
				fail("copy of the first entries");
		}
	}
	compare_json(head != nullptr ? head : acl, how.json_options);
	nfs4_acl_free(head);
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
