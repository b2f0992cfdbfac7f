/* SPDX-License-Identifier: BSD-2-Clause */
// Mode bits from an ACL, the entries that express a mode, inheritance from
// a parent directory's ACL, and trivial ACLs.
#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// Checks the conversion between mode bits and ACL entries in both directions, and the copying of a
// parent directory's inheritable entries. Without a parent, calculate_inherited_acl makes entries
// from the mode alone; nfs4_acl_to_mode reads a mode back, and nfs4_acl_make_trivial must agree
// with doing both in turn. With a parent, the copies take a fixed place among the mode's entries.
// Whole entry lists are compared, so order, flags and masks all count. The two helpers report a
// failed call as a test failure but go on.
AclPtr
synthesized(uint32_t mode, int is_dir)
{
	AclPtr acl(nfs4_acl_new(is_dir));
	EXPECT_TRUE(
	    calculate_inherited_acl(nullptr, acl.get(), mode, false, is_dir));
	return acl;
}

// The start value is passed in because nfs4_acl_to_mode adds to the mode it is given and does not
// clear it: 04755 with nothing but a deny comes back as 04755.
uint32_t
mode_of(const nfs4_acl *acl, uint32_t start = 0)
{
	uint32_t mode = start;
	EXPECT_TRUE(nfs4_acl_to_mode(&mode, acl));
	return mode;
}

TEST(Mode, EveryModeSurvivesTheRoundTrip)
{
	for (int is_dir = 0; is_dir <= 1; is_dir++) {
		for (uint32_t mode = 0; mode < 01000; mode++) {
			AclPtr acl = synthesized(mode, is_dir);
			// Three allows, for owner, group and everyone, are the least. Up to three more stand
			// in front of them when a class has fewer rights than a later one, as with 0527 below.
			EXPECT_GE(acl->naces, 3u) << std::oct << mode;
			EXPECT_LE(acl->naces, 6u) << std::oct << mode;
			EXPECT_EQ(mode_of(acl.get()), mode) << std::oct << mode;

			// An ACL that already came from a mode must keep that mode when made trivial.
			AclPtr trivial(nfs4_acl_make_trivial(acl.get()));
			ASSERT_NE(trivial, nullptr);
			EXPECT_EQ(mode_of(trivial.get()), mode)
			    << std::oct << mode;
		}
	}
}

struct WorkedExample {
	uint32_t mode;
	std::vector<Entry> entries;
};

// Entries are evaluated in order, so a right that a class lacks but a later class has needs a
// deny. In 0527 the owner lacks the write that group and others have, so 0x46 (write, append,
// delete child) is denied. The group lacks the read and execute that others have, so 0x21 is
// denied to it; the owner's own 0x21 is allowed before that, or an owner who is in the group would
// lose it.
const WorkedExample worked_examples[] = {
    {0754,
        {{ALLOW, OWNER, -1, 0, 0x1E01FF}, {ALLOW, GROUP, -1, 0x40, 0x1200A9},
            {ALLOW, EVERYONE, -1, 0, 0x120089}}},
    {0527,
        {{ALLOW, OWNER, -1, 0, 0x21}, {DENY, OWNER, -1, 0, 0x46},
            {DENY, GROUP, -1, 0x40, 0x21}, {ALLOW, OWNER, -1, 0, 0x1E01B9},
            {ALLOW, GROUP, -1, 0x40, 0x1200CE},
            {ALLOW, EVERYONE, -1, 0, 0x1200EF}}},
    {0604,
        {{ALLOW, OWNER, -1, 0, 0x1}, {DENY, GROUP, -1, 0x40, 0x1},
            {ALLOW, OWNER, -1, 0, 0x1E01DF}, {ALLOW, GROUP, -1, 0x40, 0x120088},
            {ALLOW, EVERYONE, -1, 0, 0x120089}}},
    {0,
        {{ALLOW, OWNER, -1, 0, 0x1E0198}, {ALLOW, GROUP, -1, 0x40, 0x120088},
            {ALLOW, EVERYONE, -1, 0, 0x120088}}},
};

TEST(Mode, WorkedExamples)
{
	for (const WorkedExample &w : worked_examples) {
		for (int is_dir = 0; is_dir <= 1; is_dir++) {
			AclPtr acl = synthesized(w.mode, is_dir);
			EXPECT_EQ(entries(acl.get()), w.entries)
			    << std::oct << w.mode;
		}
	}
}

// The expected mode is the start value plus whatever is allowed and not denied, wherever the deny
// stands: a read deny ahead of an rwx allow (0x23) leaves 0300. Bits of several entries add up, as
// when 030 from group@ and 0222 from everyone@ give 0232.
TEST(Mode, DerivationFromEntries)
{
	struct Case {
		const char *what;
		std::vector<Entry> entries;
		uint32_t start;
		uint32_t mode;
		std::string message;
	} cases[] = {
	    {"named principals only",
	        {{ALLOW, NAMED, 1000, 0, 0x1F01FF},
	            {ALLOW, NAMED, 1010, 0x40, 0x1F01FF}},
	        0, 0, ""},
	    {"deny after allow",
	        {{ALLOW, OWNER, -1, 0, 0x1}, {DENY, OWNER, -1, 0, 0x1}}, 0, 0,
	        ""},
	    {"deny before allow",
	        {{DENY, OWNER, -1, 0, 0x1}, {ALLOW, OWNER, -1, 0, 0x23}}, 0,
	        0300, ""},
	    {"everyone counts for all", {{ALLOW, EVERYONE, -1, 0, 0x1}}, 0,
	        0444, ""},
	    {"group and others bits",
	        {{ALLOW, GROUP, -1, 0x40, 0x22}, {ALLOW, EVERYONE, -1, 0, 0x2},
	            {DENY, EVERYONE, -1, 0, 0x200}},
	        0, 0232, ""},
	    // Only read_data, write_data and execute map to mode bits.
	    {"other permission bits", {{ALLOW, OWNER, -1, 0, 0x1F01FC}}, 0,
	        0100, ""},
	    {"audit and alarm are skipped",
	        {{2, OWNER, -1, 0, 0x1}, {3, EVERYONE, -1, 0, 0x2}}, 0, 0,
	        "Invalid ACE type: 2\nInvalid ACE type: 3\n"},
	    {"inherit-only counts", {{ALLOW, OWNER, -1, 0x9, 0x1}}, 0, 0400,
	        ""},
	    {"starting bits stay", {{DENY, EVERYONE, -1, 0, 0x23}}, 04755,
	        04755, ""},
	    {"empty acl", {}, 0640, 0640, ""},
	};
	for (const Case &c : cases) {
		AclPtr acl = make_acl(1, c.entries);
		testing::internal::CaptureStderr();
		uint32_t mode = mode_of(acl.get(), c.start);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message)
		    << c.what;
		EXPECT_EQ(mode, c.mode) << c.what << ": " << std::oct << mode;
	}
	// A null ACL counts as success and leaves the start value alone.
	EXPECT_EQ(mode_of(nullptr, 0750), 0750u);
}

// A parent whose entries exercise every branch of inheritance.
const std::vector<Entry> parent_entries = {
    {ALLOW, NAMED, 1000, 0x3, 0x1},     // file and dir inherit
    {DENY, NAMED, 1001, 0x2, 0x2},      // dir inherit
    {ALLOW, NAMED, 1002, 0x9, 0x4},     // file inherit, inherit only
    {ALLOW, NAMED, 1003, 0x6, 0x8},     // dir inherit, no propagate
    {ALLOW, NAMED, 1004, 0x5, 0x10},    // file inherit, no propagate
    {ALLOW, GROUP, -1, 0x42, 0x20},     // group@ keeps its group bit
    {ALLOW, OWNER, -1, 0x31, 0x40},     // audit flags carry over
    {2, EVERYONE, -1, 0x3, 0x80},       // audit: never inherited
    {3, EVERYONE, -1, 0x3, 0x100},      // alarm: never inherited
    {ALLOW, EVERYONE, -1, 0x80, 0x200}, // not inheritable
    {ALLOW, EVERYONE, -1, 0, 0x400},
};

TEST(Inherit, CopiesForFileAndDirectoryTargets)
{
	AclPtr parent = make_acl(1, parent_entries);
	// Only entries with the file bit 0x1 reach a file. Their inheritance bits go and 0x80
	// (inherited) is set, so the owner's 0x31 becomes 0xB0, with the audit bits 0x30 kept.
	const std::vector<Entry> for_file = {
	    {ALLOW, NAMED, 1000, 0x80, 0x1},
	    {ALLOW, NAMED, 1002, 0x80, 0x4},
	    {ALLOW, NAMED, 1004, 0x80, 0x10},
	    {ALLOW, OWNER, -1, 0xB0, 0x40},
	};
	// Id 1004 is absent: its 0x5 is for files and must not propagate, so a directory has no use
	// for it. The owner's 0x31 becomes 0xB9, gaining inherited (0x80) and inherit-only (0x8).
	const std::vector<Entry> for_dir = {
	    {ALLOW, NAMED, 1000, 0x83, 0x1},
	    {DENY, NAMED, 1001, 0x82, 0x2},
	    // File-only entries pass on without taking effect here.
	    {ALLOW, NAMED, 1002, 0x89, 0x4},
	    {ALLOW, NAMED, 1003, 0x80, 0x8},
	    {ALLOW, GROUP, -1, 0xC2, 0x20},
	    {ALLOW, OWNER, -1, 0xB9, 0x40},
	};
	for (int is_dir = 0; is_dir <= 1; is_dir++) {
		// Entries already present stay in front.
		AclPtr target = make_acl(is_dir, {{DENY, OWNER, -1, 0, 0x1}});
		EXPECT_TRUE(copy_inheritable_entries(parent.get(), target.get(),
		    is_dir));
		std::vector<Entry> expect = {{DENY, OWNER, -1, 0, 0x1}};
		const auto &copied = is_dir ? for_dir : for_file;
		expect.insert(expect.end(), copied.begin(), copied.end());
		EXPECT_EQ(entries(target.get()), expect) << "is_dir " << is_dir;
	}
}

// Every combination of the inheritance flags, for each kind of target:
// the flags of the copy, or -1 where nothing is copied.
TEST(Inherit, FlagsOfTheCopyByTarget)
{
	constexpr uint32_t F = ACE_FLAG_FILE_INHERIT;
	constexpr uint32_t D = ACE_FLAG_DIRECTORY_INHERIT;
	constexpr uint32_t N = ACE_FLAG_NO_PROPAGATE_INHERIT;
	constexpr uint32_t IO = ACE_FLAG_INHERIT_ONLY;
	constexpr uint32_t I = ACE_FLAG_INHERITED;
	// No uint32_t flag value equals -1 in an int64_t, so "nothing copied" cannot be mistaken for a
	// copy with flags 0.
	constexpr int64_t none = -1;
	const struct {
		uint32_t flags;
		int64_t for_dir, for_file;
	} cases[] = {
	    // Meant for files: on a directory only for those beneath it.
	    {F, F | IO | I, I},
	    {F | IO, F | IO | I, I},
	    {F | I, F | IO | I, I},
	    // Meant for directories, or for both: effective on a directory.
	    {D, D | I, none},
	    {D | IO, D | I, none},
	    {F | D, F | D | I, I},
	    {F | D | IO, F | D | I, I},
	    // No further: effective on the first level, inheritance gone.
	    {F | N, none, I},
	    {F | N | IO, none, I},
	    {D | N, I, none},
	    {D | N | IO, I, none},
	    {F | D | N, I, I},
	    {F | D | N | IO, I, I},
	    // Not inheritable.
	    {0, none, none},
	    {IO, none, none},
	    {N, none, none},
	    {N | IO | I, none, none},
	};
	for (const auto &c : cases) {
		for (int is_dir = 0; is_dir <= 1; is_dir++) {
			// Other flag bits come along as they are.
			const uint32_t others = ACE_FLAG_IDENTIFIER_GROUP |
			    ACE_FLAG_SUCCESSFUL_ACCESS;
			AclPtr parent = make_acl(1,
			    {{DENY, NAMED, 1010, c.flags | others, 0x6}});
			AclPtr target(nfs4_acl_new(is_dir));
			EXPECT_TRUE(copy_inheritable_entries(parent.get(),
			    target.get(), is_dir != 0));
			// The two extra bits, 0x50 together, are added to the parent's flags and the expected
			// ones alike: F alone on a directory expects 0x89 | 0x50, or 0xD9.
			const int64_t want = is_dir ? c.for_dir : c.for_file;
			std::vector<Entry> expect;
			if (want != none)
				expect.push_back({DENY, NAMED, 1010,
				    static_cast<uint32_t>(want) | others, 0x6});
			EXPECT_EQ(entries(target.get()), expect)
			    << "flags 0x" << std::hex << c.flags << " is_dir "
			    << is_dir;
		}
	}
}

TEST(Inherit, NullParentAndTarget)
{
	AclPtr parent = make_acl(1, parent_entries);
	AclPtr target(nfs4_acl_new(0));
	// No parent means nothing to copy, which is success; a missing target is a failure.
	EXPECT_TRUE(copy_inheritable_entries(nullptr, target.get(), false));
	EXPECT_EQ(target->naces, 0u);
	EXPECT_FALSE(copy_inheritable_entries(parent.get(), nullptr, true));

	errno = 0;
	EXPECT_FALSE(
	    calculate_inherited_acl(parent.get(), nullptr, 0644, false, 0));
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	// With true the entries may come from the parent only, so a null parent is an error here,
	// while synthesized() passes null with false and succeeds.
	EXPECT_FALSE(
	    calculate_inherited_acl(nullptr, target.get(), 0644, true, 0));
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(target->naces, 0u);
}

TEST(Inherit, CopiedEntriesStandBetweenDeniesAndAllows)
{
	AclPtr parent = make_acl(1,
	    {{ALLOW, NAMED, 1000, 0x1, 0x1}, {ALLOW, NAMED, 1001, 0x2, 0x2}});
	AclPtr target = make_acl(0, {{ALLOW, NAMED, 7, 0, 0x4}});
	EXPECT_TRUE(calculate_inherited_acl(parent.get(), target.get(), 0527,
	    false, 0));
	std::vector<Entry> expect = {{ALLOW, NAMED, 7, 0, 0x4}};
	const std::vector<Entry> &mode_entries = worked_examples[1].entries;
	// The first three entries for 0527 are the early owner allow and the two denies. The copy for
	// id 1000 follows them, ahead of the three closing allows. Id 1001 is missing because its 0x2
	// is for directories and this target is a file.
	expect.insert(expect.end(), mode_entries.begin(),
	    mode_entries.begin() + 3);
	expect.push_back({ALLOW, NAMED, 1000, 0x80, 0x1});
	expect.insert(expect.end(), mode_entries.begin() + 3,
	    mode_entries.end());
	EXPECT_EQ(entries(target.get()), expect);

	// Parent only: the copies and nothing made from the mode.
	AclPtr only(nfs4_acl_new(1));
	EXPECT_TRUE(
	    calculate_inherited_acl(parent.get(), only.get(), 0527, true, 1));
	EXPECT_EQ(entries(only.get()),
	    (std::vector<Entry>{{ALLOW, NAMED, 1000, 0x89, 0x1},
	        {ALLOW, NAMED, 1001, 0x82, 0x2}}));
}

TEST(Trivial, ReplacesAnyAclByTheModeItGrants)
{
	AclPtr acl = make_acl(1,
	    {
	        {ALLOW, NAMED, 1000, 0, 0x1F01FF},
	        {ALLOW, OWNER, -1, 0x3, 0x3},
	        {2, EVERYONE, -1, 0, 0x1},
	        {ALLOW, GROUP, -1, 0x40, 0x20},
	        {DENY, EVERYONE, -1, 0, 0x2},
	        {ALLOW, EVERYONE, -1, 0, 0x23},
	    });
	// Both flags are set so that the zero expected below proves neither is carried over, whereas
	// is_dir is.
	acl->acl_flags = ACL_FLAG_PROTECTED | ACL_FLAG_TRIVIAL;
	const std::vector<Entry> before = entries(acl.get());

	testing::internal::CaptureStderr();
	AclPtr trivial(nfs4_acl_make_trivial(acl.get()));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    "Invalid ACE type: 2\n");
	ASSERT_NE(trivial, nullptr);
	// Allowed 0777 (everyone rwx); everyone's write deny takes 0222 from
	// every class, the owner's allow included.
	EXPECT_EQ(entries(trivial.get()), entries(synthesized(0555, 1).get()));
	EXPECT_EQ(trivial->acl_flags, 0u);
	EXPECT_EQ(trivial->is_dir, 1);
	// The result is a separate ACL; the source must keep its entries.
	EXPECT_EQ(entries(acl.get()), before);
}

} // namespace
