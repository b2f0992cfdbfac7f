/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The texts of special principals' entries, kept by all that they show
 * (the principal, the bits, the type and the form): over thousands of
 * files the same few entries come back file after file, and copying a
 * text costs a fraction of rendering it.  A named principal's entry is
 * always rendered, its name looked up afresh.  The text lines of
 * nfs4_acl_append_text and the commands' JSON entry objects each keep
 * their own, one per thread.  Two ways a set, so that two entries of one
 * ACL that meet in a set do not push each other out file after file.
 */
#ifndef V4ACL_ENTRY_CACHE_H
#define V4ACL_ENTRY_CACHE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "v4acl.h"

namespace v4acl {

template <size_t Sets, size_t Size> struct entry_cache {
	static_assert(std::has_single_bit(Sets) && Sets > 1 && Size < 65536);
	static constexpr size_t SIZE = Size;
	struct way {
		uint64_t key = 0;
		uint16_t len = 0;
		char text[Size];
	};

	/*
	 * 0, never a key, for an entry that is not kept; verbose is the
	 * form's one choice that changes a special principal's text.
	 */
	static uint64_t key_of(const nfs4_ace *ace, bool verbose)
	{
		static_assert(ACE_TYPE_ALARM < 8 && ACE_TAG_EVERYONE < 4 &&
		    ACE_FLAG_SHOWN <= 0xFF);
		if (ace->tag < ACE_TAG_OWNER || ace->tag > ACE_TAG_EVERYONE ||
		    ace->type > ACE_TYPE_ALARM)
			return 0;
		return uint64_t{ace->access_mask} << 32 |
		    uint64_t{ace->flags & ACE_FLAG_SHOWN} << 8 |
		    uint64_t{verbose} << 7 | uint64_t{ace->type} << 2 |
		    ace->tag;
	}

	const way *find(uint64_t key)
	{
		set &s = set_of(key);
		for (int w = 0; w < 2; w++) {
			if (s.ways[w].key == key) {
				s.older = static_cast<uint8_t>(1 - w);
				return &s.ways[w];
			}
		}
		return nullptr;
	}

	/* len is at most SIZE. */
	void keep(uint64_t key, const char *text, size_t len)
	{
		set &s = set_of(key);
		way &w = s.ways[s.older];
		memcpy(w.text, text, len);
		w.len = static_cast<uint16_t>(len);
		w.key = key;
		s.older = static_cast<uint8_t>(1 - s.older);
	}

private:
	struct set {
		way ways[2];
		uint8_t older = 0; /* the way to replace */
	};
	set sets[Sets];

	set &set_of(uint64_t key)
	{
		constexpr int shift = 64 - std::countr_zero(Sets);
		return sets[(key * 0x9E3779B97F4A7C15ULL) >> shift];
	}
};

/*
 * The text of a whole ACL of special principals, kept for the next file:
 * the files of a share mostly hold the ACL they inherited, so the next
 * ACL is often the last one again.  It matches only an ACL equal in
 * every field the texts read and some they do not (all flags, the id,
 * the directory mark), written with the same options.
 */
template <size_t Entries, size_t Size> struct acl_cache {
	/* The kept text if acl, written with options, gives it. */
	bool find(const nfs4_acl *acl, int options, const char **text,
	    size_t *len) const
	{
		if (n_ == 0 || acl->naces != n_ || options != options_ ||
		    acl->acl_flags != acl_flags_ || acl->is_dir != is_dir_)
			return false;
		/* Bounded by the count kept, whatever the list holds. */
		const nfs4_ace *ace = acl->entries.tqh_first;
		for (const entry *e = entries_; e < entries_ + n_;
		     e++, ace = ace->link.tqe_next) {
			if (ace == nullptr || ace->type != e->type ||
			    ace->tag != e->tag || ace->id != e->id ||
			    ace->flags != e->flags ||
			    ace->access_mask != e->access_mask)
				return false;
		}
		if (ace != nullptr)
			return false;
		*text = text_;
		*len = len_;
		return true;
	}

	/* Keeps what acl gave, or nothing when it names anyone. */
	void keep(const nfs4_acl *acl, int options, const char *text,
	    size_t len)
	{
		n_ = 0;
		if (acl->naces == 0 || acl->naces > Entries || len > Size)
			return;
		const nfs4_ace *ace = acl->entries.tqh_first;
		for (entry *e = entries_; e < entries_ + acl->naces;
		     e++, ace = ace->link.tqe_next) {
			if (ace == nullptr || ace->tag < ACE_TAG_OWNER ||
			    ace->tag > ACE_TAG_EVERYONE)
				return;
			*e = {ace->type, ace->tag, ace->id, ace->flags,
			    ace->access_mask};
		}
		if (ace != nullptr)
			return;
		memcpy(text_, text, len);
		len_ = len;
		options_ = options;
		acl_flags_ = acl->acl_flags;
		is_dir_ = acl->is_dir;
		n_ = acl->naces;
	}

private:
	struct entry {
		uint32_t type, tag;
		int32_t id;
		uint32_t flags, access_mask;
	};
	uint32_t n_ = 0; /* 0: nothing kept */
	int options_ = 0;
	uint32_t acl_flags_ = 0;
	int is_dir_ = 0;
	entry entries_[Entries];
	size_t len_ = 0;
	char text_[Size];
};

} // namespace v4acl

#endif
