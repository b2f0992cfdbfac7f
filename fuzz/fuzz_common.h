/* SPDX-License-Identifier: BSD-2-Clause */
// Checks shared by the harnesses: every accepted ACL renders (in the forms
// that a hash of the input picks, in all of them when replayed) and
// survives an encode and decode unchanged.
#ifndef V4ACL_FUZZ_COMMON_H
#define V4ACL_FUZZ_COMMON_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <string_view>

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
 * Whether a named principal of acl has a name too long for the renderers'
 * buffer (NFS4_WHO_BUFSIZE), which the forms with names refuse.
 */
inline bool
has_long_name(const nfs4_acl *acl)
{
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		if (ace->tag != ACE_TAG_ID)
			continue;
		char *name = nullptr;
		const bool found =
		    acl_nfs4_lookup_name(static_cast<uint32_t>(ace->id),
		        (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0,
		        &name) == 1;
		const bool long_name =
		    found && strlen(name) >= NFS4_WHO_BUFSIZE;
		free(name);
		if (long_name)
			return true;
	}
	return false;
}

/*
 * Set by the replay driver: the committed inputs are few, so each of them
 * is rendered in every form and its whole JSON document compared.
 */
inline bool every_form = false;

/*
 * What an input is checked in, picked by a hash of its bytes: the same
 * input always takes the same path, the costly checks go to a sample, and
 * the coverage feedback still leads a run into every form.
 *  - Text: one numeric form, compact or verbose, with or without
 *    FMT_APPEND_ID; one input in eight also the same form with names
 *    (served by the harness's table, fuzz_names.cpp), which costs the
 *    library a look-up per named entry.
 *  - JSON: the direct writer on every input, under one option set, held
 *    to its own contract; jansson's document, which costs more than all
 *    the rest, on one input in reference_share.  For an ACL of more than
 *    JSON_ENTRIES entries one comparison in four takes the whole
 *    document, the others that of the first JSON_ENTRIES entries (what
 *    differs with the number of entries, the growth of the writer's
 *    buffer, is compared whole in the unit test).
 */
constexpr uint32_t JSON_ENTRIES = 8;
struct rendering {
	bool named;
	int text_options; // FMT_VERBOSE and FMT_APPEND_ID, or neither
	int json_options;
	bool whole_json; // else the document of the first entries only
	bool reference;  // whether to compare with jansson at all
	uint32_t spare;  // more of the hash, for a harness's own choices
};

// Outside the instrumentation: it reads only the input and tells libFuzzer
// nothing, and traced (or inlined where it is), the comparison in its
// loop cost a quarter of a run.
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "address"), noinline))
#endif
inline uint32_t
hash_of(const uint8_t *data, size_t size)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < size; i++)
		h = (h ^ data[i]) * 16777619u;
	return h;
}

inline rendering
rendering_of(const uint8_t *data, size_t size, uint32_t reference_share)
{
	const uint32_t h = hash_of(data, size);
	const bool named = every_form || (h & 7) == 0;
	static constexpr int sets[] = {FMT_NUMERIC, FMT_NUMERIC | FMT_VERBOSE,
	    0, FMT_VERBOSE};
	static constexpr int forms[] = {0, FMT_VERBOSE, FMT_APPEND_ID,
	    FMT_VERBOSE | FMT_APPEND_ID};
	return {named, forms[(h >> 9) & 3], sets[(h >> 3) % (named ? 4 : 2)],
	    every_form || ((h >> 5) & 3) == 0,
	    every_form || (h >> 11) % reference_share == 0, h >> 16};
}

// The direct writer's document of acl in out, after a byte of the
// harness's own that a failure must leave alone.
inline json_step
write_json(output_buffer &out, const nfs4_acl *acl, int trivial,
    const struct stat &st, int options)
{
	out.len = 0;
	if (!out.append("<"))
		fail("no memory for the JSON writer");
	errno = 0;
	json_step step =
	    json_write_report(out, acl, trivial, st, "fuzz/\"path\"", options);
	const std::string_view doc = out.view();
	if (doc.substr(0, 1) != "<" ||
	    (step != json_step::done && doc.size() != 1) ||
	    (step == json_step::done &&
	        (doc.size() == 1 || doc.find('\n') != doc.npos)))
		fail("JSON writer broke its contract");
	return step;
}

inline void
compare_json(const nfs4_acl *acl, int options, bool reference)
{
	struct stat st = {};
	st.st_uid = 4294967294u;
	st.st_gid = 100;
	int trivial = 0;
	acl_is_trivial(acl, &trivial);
	static output_buffer out; // one for every input
	json_step step = write_json(out, acl, trivial, st, options);
	if (!reference)
		return;
	const int step_errno = errno;
	std::string expect;
	errno = 0;
	json_step ref = json_reference_report(expect, acl, trivial, st,
	    "fuzz/\"path\"", options);
	if (step != ref || (step == json_step::build && errno != step_errno))
		fail("JSON writer and jansson fail apart");
	if (step == json_step::done && out.view().substr(1) != expect)
		fail("JSON writer and jansson differ");
}

// A new ACL of the first n entries of acl, or null without memory.
inline nfs4_acl *
first_entries(const nfs4_acl *acl, uint32_t n)
{
	nfs4_acl *head = nfs4_acl_new(acl->is_dir);
	if (head == nullptr)
		return nullptr;
	head->acl_flags = acl->acl_flags;
	for (nfs4_ace *ace = nfs4_acl_first(acl);
	     ace != nullptr && head->naces < n; nfs4_acl_next(&ace)) {
		nfs4_ace *copy = nfs4_ace_new(1, ace->type, ace->flags,
		    ace->access_mask, ace->tag, ace->id);
		if (copy == nullptr ||
		    nfs4_acl_insert(head, copy, head->naces) != 0)
			fail("copy of the first entries");
	}
	return head;
}

inline void
render_all(const nfs4_acl *acl, const rendering &how)
{
	const bool bad = has_bad_type(acl);
	for (int options = 0; options < 8; options++) {
		if (!how.named && !(options & FMT_NUMERIC))
			continue;
		if (!every_form && (options & ~FMT_NUMERIC) != how.text_options)
			continue;
		size_t len = 0;
		char *text = _nfs4_acl_to_text_np(acl, &len, options);
		if (text == nullptr) {
			if (!bad &&
			    ((options & FMT_NUMERIC) || !has_long_name(acl)))
				fail("text of a valid ACL");
			continue;
		}
		if (bad || strlen(text) != len)
			fail("text length");
		free(text);
	}
	// The direct writer gives jansson's bytes, or fails where it fails.
	for (int options :
	    {0, FMT_NUMERIC, FMT_VERBOSE, FMT_NUMERIC | FMT_VERBOSE}) {
		if (!every_form && options != how.json_options)
			continue;
		if (!how.reference || how.whole_json ||
		    acl->naces <= JSON_ENTRIES) {
			compare_json(acl, options, how.reference);
			continue;
		}
		nfs4_acl *head = first_entries(acl, JSON_ENTRIES);
		if (head != nullptr)
			compare_json(head, options, true);
		nfs4_acl_free(head);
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
