/* SPDX-License-Identifier: BSD-2-Clause */
// Comparing entries and ACLs, and editing an ACL in place.
#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// Compares entries and ACLs, then inserts and replaces entries from structures and from text.
// Lists of Entry go in through make_acl and come back through entries(), so a test checks order
// and fields together after an edit. Failure tests also check that the list is unchanged, and
// those that edit from text check errno and stderr. Ownership follows the calls: an entry made by
// new_ace belongs to its AcePtr until release() hands it to an ACL, and an entry replaced in an
// ACL belongs to the caller again. By default new_ace builds for a directory, so that inheritance
// flags are accepted.
AcePtr
new_ace(const Entry &e, int is_dir = 1)
{
	return AcePtr(
	    nfs4_ace_new(is_dir, e.type, e.flags, e.access_mask, e.tag, e.id));
}

TEST(Equal, EveryFieldCounts)
{
	// Flags 0x83 are the inherited bit 0x80 plus two inheritance bits, 0x3. Each unequal case
	// below changes one thing: 0xC3 adds the group bit 0x40, and 0x03 drops 0x80.
	const Entry base = {ALLOW, NAMED, 1000, 0x83, 0x21};
	struct Case {
		const char *what;
		Entry other;
		bool equal;
	} cases[] = {
	    {"same", base, true},
	    {"type", {DENY, NAMED, 1000, 0x83, 0x21}, false},
	    {"tag", {ALLOW, OWNER, 1000, 0x83, 0x21}, false},
	    {"id", {ALLOW, NAMED, 1001, 0x83, 0x21}, false},
	    {"group bit", {ALLOW, NAMED, 1000, 0xC3, 0x21}, false},
	    {"inherited bit", {ALLOW, NAMED, 1000, 0x03, 0x21}, false},
	    {"mask", {ALLOW, NAMED, 1000, 0x83, 0x20}, false},
	};
	AcePtr a = new_ace(base);
	for (const Case &c : cases) {
		AcePtr b = new_ace(c.other);
		EXPECT_EQ(nfs4_ace_equal(a.get(), b.get()), c.equal) << c.what;
		// Asked both ways round, since equality must not depend on which entry comes first.
		EXPECT_EQ(nfs4_ace_equal(b.get(), a.get()), c.equal) << c.what;
	}
	// Special principals differ by tag alone.
	AcePtr owner = new_ace({ALLOW, OWNER, -1, 0, 0x1});
	AcePtr everyone = new_ace({ALLOW, EVERYONE, -1, 0, 0x1});
	EXPECT_FALSE(nfs4_ace_equal(owner.get(), everyone.get()));
}

TEST(Equal, AclsCompareEntriesInOrderOnly)
{
	const Entry a = {ALLOW, OWNER, -1, 0, 0x1};
	const Entry b = {DENY, GROUP, -1, 0x40, 0x2};
	AclPtr ab = make_acl(1, {a, b});
	// Same entries, but made for a file and given other ACL flags: neither may count in the
	// comparison.
	AclPtr ab_file = make_acl(0, {a, b});
	ab_file->acl_flags = ACL_FLAG_PROTECTED | ACL_FLAG_TRIVIAL;
	AclPtr ba = make_acl(1, {b, a});
	// ab is a prefix of abb, so a comparison that stops at the end of the shorter list would call
	// them equal; both argument orders are checked for that.
	AclPtr abb = make_acl(1, {a, b, b});
	AclPtr empty1(nfs4_acl_new(0)), empty2(nfs4_acl_new(1));

	EXPECT_TRUE(nfs4_acl_equal(ab.get(), ab_file.get()));
	EXPECT_FALSE(nfs4_acl_equal(ab.get(), ba.get()));
	EXPECT_FALSE(nfs4_acl_equal(ab.get(), abb.get()));
	EXPECT_FALSE(nfs4_acl_equal(abb.get(), ab.get()));
	EXPECT_TRUE(nfs4_acl_equal(empty1.get(), empty2.get()));
	EXPECT_FALSE(nfs4_acl_equal(empty1.get(), ab.get()));
}

TEST(Replace, TakesThePlaceAndHandsTheOldEntryBack)
{
	// Told apart by their masks.
	auto owner = [](uint32_t mask) {
		return Entry{ALLOW, OWNER, -1, 0, mask};
	};
	const Entry A = owner(0x1), B = owner(0x2), C = owner(0x4),
	            X = owner(0x8), Y = owner(0x10), Z = owner(0x20),
	            W = owner(0x40);
	AclPtr acl = make_acl(0, {A, B, C});

	// For a moment the entry is both linked in the ACL and held by old_b. The replacement unlinks
	// it, which leaves old_b as its sole owner.
	AcePtr old_b(nfs4_acl_get(acl.get(), 1));
	AcePtr x = new_ace(X, 0);
	// release() gives x to the ACL, which frees it with its other entries; keeping it in the
	// AcePtr too would free it twice.
	ASSERT_EQ(nfs4_acl_replace_entry(acl.get(), old_b.get(), x.release()),
	    0);
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{A, X, C}));
	EXPECT_EQ(entry_of(old_b.get()), B); // still ours, and intact

	// Replacing the last entry moves the tail link: appends go after Y.
	AcePtr old_c(nfs4_acl_get(acl.get(), 2));
	ASSERT_EQ(nfs4_acl_replace_entry(acl.get(), old_c.get(),
	              new_ace(Y, 0).release()),
	    0);
	// An index equal to naces means append. The replacements left the count at 3, so W becomes the
	// fourth entry.
	ASSERT_EQ(nfs4_acl_insert(acl.get(), new_ace(W, 0).release(),
	              acl->naces),
	    0);
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{A, X, Y, W}));

	// The first entry has none before it, so here the head of the list must change.
	AcePtr old_a(nfs4_acl_first(acl.get()));
	ASSERT_EQ(nfs4_acl_replace_entry(acl.get(), old_a.get(),
	              new_ace(Z, 0).release()),
	    0);
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{Z, X, Y, W}));

	// Passed with get(), not release(), in the calls below: a failed call does not take the entry,
	// so spare must still free it.
	AcePtr spare = new_ace(A);
	nfs4_ace *first = nfs4_acl_first(acl.get());
	EXPECT_EQ(nfs4_acl_replace_entry(nullptr, first, spare.get()), -1);
	EXPECT_EQ(nfs4_acl_replace_entry(acl.get(), nullptr, spare.get()), -1);
	EXPECT_EQ(nfs4_acl_replace_entry(acl.get(), first, nullptr), -1);
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{Z, X, Y, W}));
}

// 0x23 is what "rwx" stands for in the texts below: read 0x1, write 0x2 and execute 0x20.
const Entry owner_rwx = {ALLOW, OWNER, -1, 0, 0x23};
const Entry e1 = {ALLOW, EVERYONE, -1, 0, 0x1};
const Entry e2 = {ALLOW, EVERYONE, -1, 0, 0x2};

TEST(AddText, InsertsAtTheChosenPosition)
{
	// with_index tells a null index from index 0: with {e1, e2} the null pointer appends, while 0
	// puts the new entry in front of e1.
	struct Case {
		std::vector<Entry> before;
		bool with_index;
		uint32_t index;
		std::vector<Entry> after;
	} cases[] = {
	    {{}, false, 0, {owner_rwx}},
	    {{e1, e2}, false, 0, {e1, e2, owner_rwx}},
	    {{e1, e2}, true, 0, {owner_rwx, e1, e2}},
	    {{e1, e2}, true, 1, {e1, owner_rwx, e2}},
	    {{e1, e2}, true, 2, {e1, e2, owner_rwx}},
	};
	for (const Case &c : cases) {
		AclPtr acl = make_acl(0, c.before);
		// The function gets a writable buffer, and a fresh one for each case, so nothing done to
		// the text can reach the next case.
		std::string text = "owner@:rwx:allow";
		testing::internal::CaptureStderr();
		EXPECT_EQ(nfs4_acl_add_text(acl.get(), text.data(),
		              c.with_index ? &c.index : nullptr),
		    0);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		EXPECT_EQ(entries(acl.get()), c.after) << c.index;
	}
}

TEST(AddText, FailuresLeaveTheAclAsItWas)
{
	AclPtr acl = make_acl(0, {e1, e2});

	std::string text = "owner@:rwx:allow";
	// With two entries the valid positions are 0 to 2, where 2 appends; 3 is the first one
	// refused.
	uint32_t beyond = 3;
	testing::internal::CaptureStderr();
	// Cleared before the call so that a value left by earlier code cannot pass for the one
	// expected.
	errno = 0;
	EXPECT_EQ(nfs4_acl_add_text(acl.get(), text.data(), &beyond), -1);
	EXPECT_EQ(errno, E2BIG);
	std::string err = testing::internal::GetCapturedStderr();
	// Only the start and the end of the message are compared; what stands between them is left
	// open.
	const std::string tail =
	    "index: [3], naces: [2]\n\nACL action failed\n";
	const std::string head = std::string(program_invocation_short_name) +
	    ": insert ace at acl; ";
	EXPECT_EQ(err.rfind(head, 0), 0u) << err;
	// Without this stop a shorter message would make the subtraction below wrap around, and substr
	// would throw.
	ASSERT_GE(err.size(), tail.size());
	EXPECT_EQ(err.substr(err.size() - tail.size()), tail);

	text = "owner@:rwq:allow";
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(nfs4_acl_add_text(acl.get(), text.data(), nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("malformed ACL: \"access permissions\" field contains "
	            "invalid flag \"q\"") +
	        "failed to generate ACL entry\n");

	// 4294968296 is 2^32 + 1000: cut to 32 bits it would become id 1000, a real user here, so it
	// must be refused and not wrapped.
	text = "user:4294968296:r::allow";
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(nfs4_acl_add_text(acl.get(), text.data(), nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    "acl_nfs4_set_who(): name [4294968296] is invalid\n"
	    "failed to generate ACL entry\n");

	text = "";
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(nfs4_acl_add_text(acl.get(), text.data(), nullptr), -1);
	EXPECT_EQ(errno, ENODATA);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    "failed to generate ACL entry\n");

	// One check after all the failed calls is enough, as an entry added by any of them would still
	// be in the list.
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{e1, e2}));
}

TEST(ReplaceMatching, ReplacesEveryEqualEntry)
{
	const Entry alice_r = {ALLOW, NAMED, 1000, 0, 0x1};
	const Entry alice_rw = {ALLOW, NAMED, 1000, 0, 0x3};
	// The group bit from the text's group@ makes this one differ.
	const Entry group_bitless = {ALLOW, GROUP, -1, 0, 0x1};
	// The first case matches by name, replaces by number and changes both equal entries. In the
	// second, group@ in the text carries the group bit and matches nothing, which still returns 0
	// and leaves the list as it was.
	struct Case {
		const char *from, *to;
		std::vector<Entry> after;
	} cases[] = {
	    {"user:alice:r::allow", "u:1000:rw::allow",
	        {alice_rw, e1, alice_rw, group_bitless}},
	    {"group@:r::allow", "owner@:r::allow",
	        {alice_r, e1, alice_r, group_bitless}},
	    {"everyone@:r::allow", "everyone@:r::allow",
	        {alice_r, e1, alice_r, group_bitless}},
	    {"everyone@:r::allow", "owner@:rwx:f:allow",
	        {alice_r, {ALLOW, OWNER, -1, 0x1, 0x23}, alice_r,
	            group_bitless}},
	};
	for (const Case &c : cases) {
		AclPtr acl = make_acl(1, {alice_r, e1, alice_r, group_bitless});
		std::string from = c.from, to = c.to;
		EXPECT_EQ(nfs4_acl_replace_matching(acl.get(), from.data(),
		              to.data()),
		    0)
		    << c.from;
		EXPECT_EQ(entries(acl.get()), c.after) << c.from;
	}
}

TEST(ReplaceMatching, Failures)
{
	const std::vector<Entry> list = {e1, e2};
	// Except in the first case, from is valid and matches e1, so the failure comes from the
	// replacement text. 4294967296 is 2^32, which would wrap to id 0.
	struct Case {
		const char *from, *to;
		int error;
		std::string message;
	} cases[] = {
	    {"owner@:r", "owner@:r::allow", EINVAL, ""},
	    {"everyone@:r::allow", "owner@:r::nope", EINVAL,
	        warning("malformed ACL: invalid \"type\" field")},
	    // The copy made for a file refuses the inheritance flags that
	    // the parser let through.
	    {"everyone@:r::allow", "owner@:r:fd:allow", EINVAL, ""},
	    // A number out of range is no id, not the id it wraps into.
	    {"everyone@:r::allow", "user:4294967296:r::allow", EINVAL,
	        "acl_nfs4_set_who(): name [4294967296] is invalid\n"},
	};
	for (const Case &c : cases) {
		// Made for a file, which the "fd" case depends on: a directory's ACL would accept those
		// flags.
		AclPtr acl = make_acl(0, list);
		std::string from = c.from, to = c.to;
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(nfs4_acl_replace_matching(acl.get(), from.data(),
		              to.data()),
		    -1)
		    << c.to;
		EXPECT_EQ(errno, c.error) << c.to;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
		EXPECT_EQ(entries(acl.get()), list) << c.to;
	}
	// Both texts are well formed, so the null ACL is the one reason left for the failure.
	std::string from = "owner@:r::allow", to = "owner@:w::allow";
	EXPECT_EQ(nfs4_acl_replace_matching(nullptr, from.data(), to.data()),
	    -1);
}

} // namespace
