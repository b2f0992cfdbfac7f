/* SPDX-License-Identifier: BSD-2-Clause */
// Encoding an ACL as the stored attribute value, checked against the reader.
#include <errno.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

constexpr uint32_t OWNER = ACE_TAG_OWNER;
constexpr uint32_t GROUP = ACE_TAG_GROUP;
constexpr uint32_t NAMED = ACE_TAG_ID;

// Each record is five big-endian 32-bit words: type, flags, a special-principal marker, mask, and
// principal number. Three records after the two-word head make 8 + 3 * 20 = 68 bytes.
TEST(Pack, ExactBytesOfASmallAcl)
{
	AclPtr acl = make_acl(0,
	    {{0, OWNER, -1, 0, 0x23}, {1, NAMED, 1010, 0x40, 0x1},
	        {3, GROUP, -1, 0xF0, 0x1F01FF}});
	// A bit above the low ones is set too, so the test shows that the whole word is stored.
	acl->acl_flags = 0x10003;
	void *buf = nullptr;
	size_t len = 0;
	ASSERT_EQ(acl_nfs4_xattr_pack(acl.get(), &buf, &len), 0);
	std::unique_ptr<void, FreeDeleter> owned(buf);
	const unsigned char expect[] = {
	    0x00, 0x01, 0x00, 0x03,                         // acl_flags
	    0x00, 0x00, 0x00, 0x03,                         // three records
	    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // allow, flags 0
	    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x23, // special, rwx
	    0x00, 0x00, 0x00, 0x01,                         // owner@
	    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, // deny, group bit
	    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, // named, r
	    0x00, 0x00, 0x03, 0xF2,                         // gid 1010
	    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xF0, // alarm
	    0x00, 0x00, 0x00, 0x01, 0x00, 0x1F, 0x01, 0xFF, // special, all
	    0x00, 0x00, 0x00, 0x02,                         // group@
	};
	// The lengths must agree first, because the comparison below reads len bytes from both arrays.
	ASSERT_EQ(len, sizeof(expect));
	EXPECT_EQ(memcmp(buf, expect, len), 0);
}

// An ACL holding entries with exactly these fields, whatever the
// creation checks would say of them.
AclPtr
raw_acl(int is_dir, const std::vector<Entry> &list, size_t repeat)
{
	AclPtr acl(nfs4_acl_new(is_dir));
	for (size_t i = 0; i < repeat; i++) {
		for (const Entry &e : list) {
			// The entry is created with plain values and its fields are overwritten afterwards, so
			// bad values reach the packer.
			nfs4_ace *ace = nfs4_ace_new(1, 0, 0, 0, 0, 0);
			// A fatal ASSERT needs a function returning void, and this one returns the ACL.
			EXPECT_NE(ace, nullptr);
			ace->type = e.type;
			ace->tag = e.tag;
			ace->id = e.id;
			ace->flags = e.flags;
			ace->access_mask = e.access_mask;
			EXPECT_EQ(nfs4_acl_insert(acl.get(), ace, acl->naces),
			    0);
		}
	}
	return acl;
}

// Each case breaks one rule. For example, group@ with id 1010 is refused because a special record
// stores only the principal's number, so the id would be lost.
TEST(Pack, RefusesWhatTheReaderCouldNotGiveBack)
{
	struct Case {
		const char *what;
		int is_dir;
		std::vector<Entry> list;
		size_t repeat; // the list is appended this many times
		int error;
	} cases[] = {
	    {"empty", 1, {}, 1, ENODATA},
	    {"129 entries", 1, {{0, OWNER, -1, 0, 1}}, 129, E2BIG},
	    {"tag 4", 1, {{0, OWNER, -1, 0, 1}, {0, 4, -1, 0, 1}}, 1, EINVAL},
	    {"type 4", 1, {{4, OWNER, -1, 0, 1}}, 1, EINVAL},
	    {"inheritance on a file", 0, {{0, OWNER, -1, 0x1, 1}}, 1, EINVAL},
	    {"special with an id", 1, {{0, GROUP, 1010, 0x40, 1}}, 1, EINVAL},
	    {"mask bits the reader drops", 1, {{0, OWNER, -1, 0, 0x200}}, 1,
	        EINVAL},
	};
	for (const Case &c : cases) {
		AclPtr acl = raw_acl(c.is_dir, c.list, c.repeat);
		// Recognizable values, buf's own address and 99, reveal any write to the outputs on
		// failure.
		void *buf = &buf;
		size_t len = 99;
		errno = 0;
		EXPECT_EQ(acl_nfs4_xattr_pack(acl.get(), &buf, &len), -1)
		    << c.what;
		EXPECT_EQ(errno, c.error) << c.what;
		EXPECT_EQ(buf, &buf) << c.what;
		EXPECT_EQ(len, 99u) << c.what;
	}

	// This ACL is valid, so only the null argument can cause each refusal below.
	AclPtr acl = make_acl(0, {{0, OWNER, -1, 0, 1}});
	void *buf = nullptr;
	size_t len = 0;
	errno = 0;
	EXPECT_EQ(acl_nfs4_xattr_pack(nullptr, &buf, &len), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(acl_nfs4_xattr_pack(acl.get(), nullptr, &len), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(acl_nfs4_xattr_pack(acl.get(), &buf, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(buf, nullptr);
}

// Packs acl, loads the bytes back and expects the same ACL.
void
expect_round_trip(const nfs4_acl *acl, const std::string &what)
{
	void *buf = nullptr;
	size_t len = 0;
	ASSERT_EQ(acl_nfs4_xattr_pack(acl, &buf, &len), 0) << what;
	std::unique_ptr<void, FreeDeleter> owned(buf);
	ASSERT_EQ(len, NFS4_XATTR_HEAD_SIZE + acl->naces * NFS4_XATTR_ACE_SIZE)
	    << what;
	// The bytes don't record whether the ACL is a directory's, so the loader has to be told.
	AclPtr back(
	    acl_nfs4_xattr_load(buf, static_cast<uint32_t>(len), acl->is_dir));
	ASSERT_NE(back, nullptr) << what;
	EXPECT_TRUE(nfs4_acl_equal(acl, back.get())) << what;
	// Flags and entries are also compared directly, so the result doesn't rest on nfs4_acl_equal
	// alone.
	EXPECT_EQ(back->acl_flags, acl->acl_flags) << what;
	EXPECT_EQ(entries(back.get()), entries(acl)) << what;
}

TEST(Pack, WorkedExamplesRoundTrip)
{
	for (uint32_t mode : {0754u, 0527u, 0604u, 0u}) {
		for (int is_dir = 0; is_dir <= 1; is_dir++) {
			AclPtr acl(nfs4_acl_new(is_dir));
			ASSERT_TRUE(calculate_inherited_acl(nullptr, acl.get(),
			    mode, false, is_dir));
			// The label shows the mode in decimal: 0754 appears as 492.
			expect_round_trip(acl.get(),
			    "mode " + std::to_string(mode));
		}
	}
}

TEST(Pack, GeneratedAclsRoundTrip)
{
	// The fixed seed repeats the same ACLs on each run with the same standard library, so a
	// failing index can be reproduced.
	std::mt19937 rng(20240611);
	std::uniform_int_distribution<uint32_t> word;
	for (int i = 0; i < 3000; i++) {
		const int is_dir = static_cast<int>(word(rng) & 1);
		AclPtr acl(nfs4_acl_new(is_dir));
		acl->acl_flags = word(rng);
		// Every count from 1 to 128 comes up many times.
		const uint32_t count = 1 + static_cast<uint32_t>(i) % 128;
		for (uint32_t k = 0; k < count; k++) {
			uint32_t tag = word(rng) % 4;
			// Special principals need -1 here, since the packer refuses them with another id.
			int32_t id =
			    tag == NAMED ? static_cast<int32_t>(word(rng)) : -1;
			uint32_t flags = word(rng);
			// The packer refuses inheritance flags on a file's ACL.
			if (!is_dir)
				flags &= ~uint32_t{ACE_FLAG_INHERITANCE};
			// The random mask may hold bits the packer refuses, such as 0x200, so this test relies
			// on creation to drop them.
			nfs4_ace *ace = nfs4_ace_new(is_dir, word(rng) % 4,
			    flags, word(rng), tag, id);
			ASSERT_NE(ace, nullptr);
			ASSERT_EQ(nfs4_acl_insert(acl.get(), ace, acl->naces),
			    0);
		}
		expect_round_trip(acl.get(), "acl " + std::to_string(i));
		// A failed ASSERT inside the helper returns only from the helper, so the loop has to stop
		// itself.
		if (HasFatalFailure())
			return;
	}
}

} // namespace
