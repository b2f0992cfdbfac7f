/* SPDX-License-Identifier: BSD-2-Clause */
// Small helpers shared by the unit tests: owning pointers, entry values
// that compare and print, stored values built byte by byte, and the
// warning prefix.
#ifndef V4ACL_TEST_SUPPORT_H
#define V4ACL_TEST_SUPPORT_H

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "v4acl.h"
#include "v4acl.hpp"

// Short names for the tables of cases.
constexpr uint32_t OWNER = ACE_TAG_OWNER;
constexpr uint32_t GROUP = ACE_TAG_GROUP;
constexpr uint32_t EVERYONE = ACE_TAG_EVERYONE;
constexpr uint32_t NAMED = ACE_TAG_ID;
constexpr uint32_t ALLOW = ACE_TYPE_ALLOW;
constexpr uint32_t DENY = ACE_TYPE_DENY;

// The library's own owners; AcePtr serves any malloc'd buffer too.
using AclPtr = v4acl::acl_ptr;
using AcePtr = v4acl::ace_ptr;
using FreeDeleter = v4acl::free_deleter;

// The five compared fields of an entry.
struct Entry {
	uint32_t type;
	uint32_t tag;
	int32_t id;
	uint32_t flags;
	uint32_t access_mask;

	bool operator==(const Entry &) const = default;
};

inline std::ostream &
operator<<(std::ostream &os, const Entry &e)
{
	return os << std::hex << "{type " << e.type << ", tag " << e.tag
	          << ", id " << std::dec << e.id << std::hex << ", flags 0x"
	          << e.flags << ", mask 0x" << e.access_mask << std::dec << "}";
}

inline Entry
entry_of(const nfs4_ace *ace)
{
	return {ace->type, ace->tag, ace->id, ace->flags, ace->access_mask};
}

// The entries in list order; also checks that the links and the count
// agree with each other.
inline std::vector<Entry>
entries(const nfs4_acl *acl)
{
	std::vector<Entry> out;
	nfs4_ace *const *link = &acl->entries.tqh_first;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		EXPECT_EQ(ace->link.tqe_prev, link);
		link = &ace->link.tqe_next;
		out.push_back(entry_of(ace));
	}
	EXPECT_EQ(acl->entries.tqh_last, link);
	EXPECT_EQ(out.size(), acl->naces);
	return out;
}

// A new ACL holding the given entries, appended in order.
inline AclPtr
make_acl(int is_dir, const std::vector<Entry> &list)
{
	AclPtr acl(nfs4_acl_new(is_dir));
	EXPECT_NE(acl, nullptr);
	for (const Entry &e : list) {
		nfs4_ace *ace = nfs4_ace_new(is_dir, e.type, e.flags,
		    e.access_mask, e.tag, e.id);
		EXPECT_NE(ace, nullptr) << e;
		EXPECT_EQ(nfs4_acl_insert(acl.get(), ace, acl->naces), 0);
	}
	return acl;
}

// Entries of special principals drawn at random for the caches of entry
// texts: any type and tag, shown flags or none, masks of the known bits
// and of any.  Each draw comes with near twins that differ from it in
// one field only (flags, type, tag, mask), so that a cache whose key
// leaves a field out hands one twin the other's text.
constexpr size_t TWINS = 5; // a draw and its near twins, side by side

inline std::vector<Entry>
special_entries(std::mt19937 &rng, int count)
{
	auto word = [&rng] { return static_cast<uint32_t>(rng()); };
	std::vector<Entry> pool;
	while (pool.size() < static_cast<size_t>(count)) {
		const Entry e{word() % 4, OWNER + word() % 3, -1,
		    word() % 2 ? 0u : word() & 0xFF,
		    word() % 3 ? 0x1F01FFu & word() : word()};
		Entry flags = e, type = e, tag = e, mask = e;
		flags.flags = e.flags ^ (1u << word() % 8);
		type.type = (e.type + 1 + word() % 3) % 4;
		tag.tag = OWNER + (e.tag - OWNER + 1 + word() % 2) % 3;
		mask.access_mask = e.access_mask ^ (1u << word() % 21);
		for (const Entry &x : {e, flags, type, tag, mask})
			pool.push_back(x);
	}
	pool.resize(count);
	return pool;
}

// ACLs of special principals, each the one before it again or different
// from it in one thing: an entry for one of its twins, the ACL flags, an
// entry less or more, a named entry at the end or not.  Renderers that
// keep the last ACL's text must tell every one of them from the last.
inline std::vector<AclPtr>
acl_runs(std::mt19937 &rng, const std::vector<Entry> &pool, int count)
{
	auto word = [&rng] { return static_cast<uint32_t>(rng()); };
	std::vector<size_t> picked;
	for (int k = 0; k < 8; k++)
		picked.push_back(word() % pool.size());
	uint32_t acl_flags = 0;
	bool named = false;
	std::vector<AclPtr> runs;
	for (int i = 0; i < count; i++) {
		switch (word() % 6) {
		case 0:
			break;
		case 1: {
			size_t &p = picked[word() % picked.size()];
			const size_t first = p - p % TWINS;
			p = std::min(first +
			        (p % TWINS + 1 + word() % (TWINS - 1)) % TWINS,
			    pool.size() - 1);
			break;
		}
		case 2:
			acl_flags ^= 1u << word() % 3;
			break;
		case 3:
			if (picked.size() > 1)
				picked.pop_back();
			break;
		case 4:
			picked.push_back(word() % pool.size());
			break;
		case 5:
			named = !named;
			break;
		}
		std::vector<Entry> list;
		for (size_t p : picked)
			list.push_back(pool[p]);
		if (named)
			list.push_back({ALLOW, NAMED, 1000, 0, 0x6});
		AclPtr acl = make_acl(1, list);
		acl->acl_flags = acl_flags;
		runs.push_back(std::move(acl));
	}
	return runs;
}

// A stored attribute value: big-endian words, the flag word, the count
// (the number of records unless given), then five words per record.
using bytes = std::vector<unsigned char>;

struct record {
	uint32_t type, flags, who_flags, mask, who;
};

inline void
put32(bytes &out, uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<unsigned char>(v >> shift));
}

inline bytes
stored_value(uint32_t acl_flags, const std::vector<record> &records,
    long count = -1)
{
	bytes out;
	put32(out, acl_flags);
	put32(out, count < 0 ? records.size() : static_cast<uint32_t>(count));
	for (const record &r : records)
		for (uint32_t w : {r.type, r.flags, r.who_flags, r.mask, r.who})
			put32(out, w);
	return out;
}

// What warnx writes for msg.
inline std::string
warning(const std::string &msg)
{
	return std::string(program_invocation_short_name) + ": " + msg + "\n";
}

#endif
