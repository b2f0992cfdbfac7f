/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The JSON report built as a jansson document and serialised by
 * json_dumps: the reference that the direct writer (json_writer.cpp) is
 * tested against.  A value handed to a container belongs to the container,
 * also when attaching it fails, so every attach below passes a fresh value
 * and the only references to release by hand are the containers that have
 * not been attached yet.
 */
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <memory>
#include <string>

#include "json_reference.h"
#include "json_words.h"
#include "v4acl.hpp"

namespace {

// Builds the report in layers: an entry's who fields go into the entry, the entries and ACL flags
// into the document, and the file's own fields follow. A unique_ptr holds each container until it
// is attached or returned, so an early return frees what was built. The builders signal failure
// with null, false or non-zero, and json_reference_report turns that into the json_step at which
// it stopped. jansson dumps members in insertion order, so the order of the attach calls is the
// order of keys in the text.
struct json_deleter {
	void operator()(json_t *j) const { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

using v4acl::acl_ptr;

using namespace json_words;

/* Attaches value as key; a failure leaves errno naming the cause. */
bool
attach(json_t *obj, const char *key, json_t *value)
{
	// Also fails on a null value, so callers pass a builder's result straight in without testing
	// it; errno then ends as ENOMEM.
	if (json_object_set_new(obj, key, value) != 0) {
		errno = ENOMEM;
		return false;
	}
	return true;
}

bool
attach_string(json_t *obj, const char *key, const char *text)
{
	json_t *value = json_string(text);
	if (value == nullptr) {
		// json_string gives null both for text that is not valid UTF-8 and for lack of memory, so
		// the text is checked again to tell the two apart.
		errno = json_text_valid(text) ? ENOMEM : EINVAL;
		return false;
	}
	return attach(obj, key, value);
}

/*
 * {"BASIC": word} when bits match a summary word, else one boolean for
 * each lettered row of the vocabulary table.
 */
template <size_t NS>
json_t *
bits_to_json(uint32_t bits, bool verbose, const summary (&words)[NS],
    const flag_desc *table, const bit_key *keys)
{
	json_ptr obj(json_object());
	if (!obj) {
		errno = ENOMEM;
		return nullptr;
	}
	if (!verbose) {
		for (const summary &s : words) {
			// Only an exact match counts: one bit more or less than a summary's falls through to
			// the booleans.
			if (bits != s.bits)
				continue;
			json_t *word = json_string(s.word);
			if (word == nullptr)
				errx(EX_OSERR, "json_string() failed for %s",
				    s.word);
			return attach(obj.get(), key_basic, word) ?
			    obj.release() :
			    nullptr;
		}
	}
	// The row with letter 0 ends the table. With rows for 0x1, 0x2 and 0x4, bits 0x5 give true,
	// false, true; a bit that no row covers is not reported.
	for (const flag_desc *row = table; row->letter != 0; row++)
		if (!attach(obj.get(), key_of(keys, row->bits),
		        json_boolean(bits & row->bits)))
			return nullptr;
	return obj.release();
}

} // namespace

int
ace_who_to_json(json_t *obj, const nfs4_ace *ace, bool numeric)
{
	char name[NFS4_WHO_BUFSIZE];
	const char *tag;
	// Stays -1 for the special entries, which are written with that id.
	int32_t id = -1;

	if (ace->tag == ACE_TAG_ID) {
		tag = (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) ?
		    named_group_tag :
		    named_user_tag;
		// In numeric mode name is never filled, which is why key_who is attached under the same
		// condition below.
		int r = numeric ?
		    acl_nfs4_get_who(ace, &id, nullptr, 0) :
		    acl_nfs4_get_who(ace, &id, name, sizeof(name));
		if (r != 0)
			return r;
	} else if (ace->tag <= ACE_TAG_EVERYONE) {
		// The bound just tested keeps this index inside the word table.
		tag = ace_special_words[ace->tag];
	} else {
		errno = EINVAL;
		return -1;
	}

	if (!attach_string(obj, key_tag, tag))
		return -1;
	if (ace->tag == ACE_TAG_ID && !numeric &&
	    !attach_string(obj, key_who, name))
		return -1;
	if (!attach(obj, key_id, json_integer(json_int_t{id})))
		return -1;
	return 0;
}

json_t *
ace_to_json(const nfs4_ace *ace, int options)
{
	const bool verbose = (options & FMT_VERBOSE) != 0;

	json_ptr obj(json_object());
	if (!obj) {
		errno = ENOMEM;
		return nullptr;
	}
	if (ace_who_to_json(obj.get(), ace, (options & FMT_NUMERIC) != 0) != 0)
		return nullptr;
	if (!attach(obj.get(), key_perms,
	        bits_to_json(ace->access_mask, verbose, perm_summaries,
	            perm_table, perm_keys)))
		return nullptr;
	// Masked first, since a flag outside ACE_FLAG_SHOWN would otherwise stop a summary word from
	// matching.
	if (!attach(obj.get(), key_flags,
	        bits_to_json(ace->flags & ACE_FLAG_SHOWN, verbose,
	            flag_summaries, flag_table, flag_keys)))
		return nullptr;
	// Checked before type_words is indexed; an unknown type fails the whole entry.
	if (ace->type > ACE_TYPE_ALARM) {
		errno = EINVAL;
		return nullptr;
	}
	if (!attach_string(obj.get(), key_type, type_words[ace->type]))
		return nullptr;
	return obj.release();
}

json_t *
acl_to_json(const nfs4_acl *acl, int options)
{
	// An ACL without entries is refused, not written as an empty list.
	if (acl->naces == 0) {
		errno = ENODATA;
		return nullptr;
	}
	json_ptr doc(json_object());
	json_ptr entries(json_array());
	if (!doc || !entries) {
		errno = ENOMEM;
		return nullptr;
	}

	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		json_t *entry = ace_to_json(ace, options);
		if (entry == nullptr)
			return nullptr;
		if (json_array_append_new(entries.get(), entry) != 0) {
			errno = ENOMEM;
			return nullptr;
		}
	}
	if (!attach(doc.get(), key_acl, entries.release()))
		return nullptr;

	json_ptr flags(json_object());
	if (!flags) {
		errno = ENOMEM;
		return nullptr;
	}
	// Every flag gets its boolean here, whatever the options.
	for (const aclflag_desc *row = aclflag_table; row->flag != 0; row++)
		if (!attach(flags.get(), key_of(aclflag_keys, row->flag),
		        json_boolean(acl->acl_flags & row->flag)))
			return nullptr;
	if (!attach(doc.get(), key_nfs41_flags, flags.release()))
		return nullptr;
	return doc.release();
}

json_step
json_reference_report(std::string &text, const nfs4_acl *acl, int trivial,
    const struct stat &st, const char *path, int options)
{
	json_ptr doc(acl_to_json(acl, options));
	if (!doc)
		return json_step::build;
	if (json_object_set_new(doc.get(), key_trivial, json_boolean(trivial)))
		return json_step::trivial;
	// Widened from unsigned, so 4294967294 is written as that number and not as -2.
	if (json_object_set_new(doc.get(), key_uid,
	        json_integer(json_int_t{static_cast<uint32_t>(st.st_uid)})))
		return json_step::uid;
	if (json_object_set_new(doc.get(), key_gid,
	        json_integer(json_int_t{static_cast<uint32_t>(st.st_gid)})))
		return json_step::gid;
	// A path that is not valid UTF-8 makes json_string return null, and the failure shows up as
	// this step.
	if (json_object_set_new(doc.get(), key_path, json_string(path)))
		return json_step::path;
	v4acl::malloc_ptr<char> dumped(json_dumps(doc.get(), 0));
	if (!dumped)
		return json_step::dump;
	// Assigned only once everything has succeeded, so a failed step leaves the caller's text as it
	// was.
	text = dumped.get();
	return json_step::done;
}
