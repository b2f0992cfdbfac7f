/* SPDX-License-Identifier: BSD-2-Clause */
// getnfs4acl decodes stored values into memory it reuses from file to file
// and writes the ACL-flag words and compact forms from tables; the
// library's acl_nfs4_xattr_load and nfs4_aclflags_to_text, and a row by row
// reading of the vocabularies, stay the reference.  One
// scratch serves a long run of generated values, wide and narrow, valid
// and not, as it serves a walk.
#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "print_fast.h"
#include "v4acl.h"
#include "v4acl.hpp"

namespace {

struct outcome {
	bool loaded = false;
	int err = 0;
	std::string messages;
	uint32_t acl_flags = 0;
	int is_dir = 0;
	uint32_t naces = 0;
	std::string text; // every field of every entry, in list order

	bool operator==(const outcome &) const = default;
};

std::ostream &
operator<<(std::ostream &os, const outcome &o)
{
	return os << (o.loaded ? "loaded" : "refused") << " errno " << o.err
	          << " flags " << o.acl_flags << " dir " << o.is_dir
	          << " naces " << o.naces << " messages [" << o.messages
	          << "] text [" << o.text << "]";
}

void
collect(void *arg, const char *message)
{
	static_cast<std::string *>(arg)->append(message);
}

/* What a decoder gave, read through the list as the printers read it. */
template <class Load>
outcome
observe(Load &&load)
{
	outcome o;
	nfs4_set_message_sink(collect, &o.messages);
	errno = 0;
	const nfs4_acl *acl = load();
	o.err = errno;
	nfs4_set_message_sink(nullptr, nullptr);
	if (acl == nullptr)
		return o;
	o.loaded = true;
	o.err = 0;
	o.acl_flags = acl->acl_flags;
	o.is_dir = acl->is_dir;
	o.naces = acl->naces;
	uint32_t walked = 0;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace), walked++) {
		EXPECT_EQ(*ace->link.tqe_prev, ace);
		o.text += std::to_string(ace->type) + "," +
		    std::to_string(ace->tag) + "," + std::to_string(ace->id) +
		    "," + std::to_string(ace->flags) + "," +
		    std::to_string(ace->access_mask) + ";";
	}
	EXPECT_EQ(walked, acl->naces);
	EXPECT_EQ(*acl->entries.tqh_last, nullptr);
	/* The rendering takes the same list: the lines must agree too, and
	 * so must a refusal (a type it has no word for). */
	char *buf = nullptr;
	size_t cap = 0, len = 0;
	int rc = nfs4_acl_append_text(acl, FMT_NUMERIC | FMT_APPEND_ID, nullptr,
	    nullptr, &buf, &cap, &len);
	o.text += "rendered " + std::to_string(rc) + ":";
	if (rc == 0)
		o.text.append(buf, len);
	free(buf);
	return o;
}

void
put32(std::vector<unsigned char> &v, uint32_t x)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		v.push_back(static_cast<unsigned char>(x >> shift));
}

/*
 * A value near the valid ones: mostly well formed, with special
 * principals in and out of range, inherit flags, stray mask bits, a count
 * off by one or a length cut or padded now and then.
 */
std::vector<unsigned char>
generated(std::mt19937 &rng)
{
	const uint32_t n = rng() % 4 == 0 ? 1 + rng() % 130 : 1 + rng() % 9;
	std::vector<unsigned char> v;
	put32(v, rng() % 8 == 0 ? rng() : rng() % 16);
	put32(v, rng() % 16 == 0 ? n + 1 - rng() % 3 : n);
	for (uint32_t i = 0; i < n; i++) {
		put32(v, rng() % 5);
		put32(v, rng() % 6 == 0 ? rng() : rng() & 0xF0);
		const bool special = rng() % 2 == 0;
		put32(v, special ? 1 : (rng() % 10 == 0 ? rng() : 0));
		put32(v, rng());
		put32(v,
		    special ? (rng() % 40 == 0 ? rng() % 5 : 1 + rng() % 3) :
		              rng() % 100000);
	}
	switch (rng() % 12) {
	case 0:
		v.resize(v.size() - 1 - rng() % v.size());
		break;
	case 1:
		v.resize(v.size() + 1 + rng() % 40, 0);
		break;
	}
	return v;
}

TEST(PrintFastDecode, GivesWhatTheLibraryGivesOnGeneratedValues)
{
	std::mt19937 rng(20261231);
	acl_scratch scratch;
	int loaded = 0, refused = 0;
	for (int round = 0; round < 6000; round++) {
		const std::vector<unsigned char> v = generated(rng);
		const auto size = static_cast<uint32_t>(v.size());
		const int is_dir = static_cast<int>(rng() % 2);
		v4acl::acl_ptr reference;
		outcome want = observe([&] {
			reference.reset(
			    acl_nfs4_xattr_load(v.data(), size, is_dir));
			return reference.get();
		});
		outcome got = observe(
		    [&] { return scratch.load(v.data(), size, is_dir); });
		ASSERT_EQ(got, want) << "round " << round;
		(want.loaded ? loaded : refused)++;
	}
	/* Both kinds, in numbers, or the comparison shows little. */
	EXPECT_GT(loaded, 1000);
	EXPECT_GT(refused, 1000);
}

TEST(PrintFastDecode, GivesWhatTheLibraryGivesOnTheCorpus)
{
	acl_scratch scratch;
	int seen = 0;
	for (const auto &f :
	    std::filesystem::directory_iterator(V4ACL_XATTR_CORPUS)) {
		std::ifstream in(f.path(), std::ios::binary);
		const std::vector<unsigned char>
		    v((std::istreambuf_iterator<char>(in)),
		        std::istreambuf_iterator<char>());
		const auto size = static_cast<uint32_t>(v.size());
		for (int is_dir = 0; is_dir <= 1; is_dir++) {
			v4acl::acl_ptr reference;
			outcome want = observe([&] {
				reference.reset(acl_nfs4_xattr_load(v.data(),
				    size, is_dir));
				return reference.get();
			});
			EXPECT_EQ(observe([&] {
				return scratch.load(v.data(), size, is_dir);
			}),
			    want)
			    << f.path();
		}
		seen++;
	}
	EXPECT_GT(seen, 10);
}

TEST(PrintFastDecode, EmptyAndMissingValuesAsTheLibrary)
{
	acl_scratch scratch;
	const unsigned char none[1] = {};
	for (const void *buf : {static_cast<const void *>(nullptr),
	         static_cast<const void *>(none)}) {
		outcome want =
		    observe([&] { return acl_nfs4_xattr_load(buf, 0, 0); });
		EXPECT_FALSE(want.loaded);
		EXPECT_EQ(observe([&] { return scratch.load(buf, 0, 0); }),
		    want);
	}
}

TEST(PrintFastWords, AclFlagsAsTheLibraryWritesThem)
{
	std::mt19937 rng(7);
	for (uint32_t low = 0; low < 8; low++) {
		for (uint32_t high : {0u, 0x8u, 0x10u, 0xFFFFFFF8u,
		         static_cast<uint32_t>(rng()) & ~7u}) {
			const uint32_t flags = low | high;
			char *want = nullptr;
			ASSERT_TRUE(nfs4_aclflags_to_text(flags, &want));
			EXPECT_EQ(aclflags_words(flags), want) << flags;
			free(want);
		}
	}
}

// The compact forms come from tables built from the vocabularies; a row
// by row reading of them stays the reference, over bits in every byte.
TEST(PrintFastWords, CompactFormsAsRowByRow)
{
	std::mt19937 rng(11);
	for (const flag_desc *table : {perm_table, flag_table}) {
		for (int round = 0; round < 20000; round++) {
			uint32_t bits = static_cast<uint32_t>(rng());
			/* Sparse sets too, one byte at a time. */
			if (round % 2 == 0)
				bits &= 0xFFu << (8 * (round / 2 % 4));
			std::string want;
			for (const flag_desc *row = table; row->letter != 0;
			     row++)
				want += (bits & row->bits) ? row->letter : '-';
			char buf[NFS4_FIELD_BUFSIZE];
			ASSERT_EQ(format_flags_compact(buf, sizeof(buf),
			              static_cast<int>(bits), table),
			    0);
			ASSERT_EQ(std::string(buf), want) << bits;
		}
	}
}

} // namespace
