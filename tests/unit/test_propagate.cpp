/* SPDX-License-Identifier: BSD-2-Clause */
// Inherited entries of an existing ACL brought up to date from its parent.
#include <errno.h>

#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// The merge is expected to copy both of these bits to a directory's entry and to strip both from a
// file's.
constexpr uint32_t FD = ACE_FLAG_FILE_INHERIT | ACE_FLAG_DIRECTORY_INHERIT;
constexpr uint32_t I = ACE_FLAG_INHERITED;

// The own entries carry no flags and the old_ ones carry I. That bit is what the expected lists
// turn on: own entries survive in their order, old_ ones vanish.
const Entry own_a = {ALLOW, OWNER, -1, 0, 0x1F01FF};
const Entry own_b = {DENY, NAMED, 1000, 0, 0x2};
const Entry old_1 = {ALLOW, NAMED, 1001, I, 0x1};
const Entry old_2 = {ALLOW, EVERYONE, -1, I, 0x1};

// The parent passes two entries on to a file, three to a directory.
AclPtr
parent()
{
	// The last entry has no inherit flag, so it must never turn up in a child. The second is
	// flagged for directories alone, which is why a file gets two entries and a directory three.
	return make_acl(1,
	    {
	        {ALLOW, NAMED, 1010, 0x40 | FD, 0x21},
	        {DENY, EVERYONE, -1, ACE_FLAG_DIRECTORY_INHERIT, 0x4},
	        {ALLOW, GROUP, -1,
	            0x40 | ACE_FLAG_FILE_INHERIT | ACE_FLAG_INHERIT_ONLY, 0x2},
	        {ALLOW, OWNER, -1, 0, 0x1},
	    });
}

const Entry new_file_1 = {ALLOW, NAMED, 1010, 0x40 | I, 0x21};
const Entry new_file_2 = {ALLOW, GROUP, -1, 0x40 | I, 0x2};
// A directory keeps the inherit flags beside I, so that its own children can inherit in turn.
const Entry new_dir_1 = {ALLOW, NAMED, 1010, 0x40 | FD | I, 0x21};
const Entry new_dir_2 = {DENY, EVERYONE, -1, ACE_FLAG_DIRECTORY_INHERIT | I,
    0x4};
// Meant for files: only passed on through the directory.
const Entry new_dir_3 = {ALLOW, GROUP, -1,
    0x40 | ACE_FLAG_FILE_INHERIT | ACE_FLAG_INHERIT_ONLY | I, 0x2};

TEST(MergeInherited, NewEntriesTakeThePlaceOfTheOld)
{
	struct Case {
		const char *what;
		int is_dir;
		std::vector<Entry> before, after;
	} cases[] = {
	    {"inherited in the middle", 0, {own_a, old_1, own_b, old_2},
	        {own_a, new_file_1, new_file_2, own_b}},
	    {"inherited first", 0, {old_2, own_a},
	        {new_file_1, new_file_2, own_a}},
	    {"none inherited: after the own entries", 0, {own_b, own_a},
	        {own_b, own_a, new_file_1, new_file_2}},
	    {"directory", 1, {own_a, old_1},
	        {own_a, new_dir_1, new_dir_2, new_dir_3}},
	    {"only inherited", 0, {old_1, old_2}, {new_file_1, new_file_2}},
	};
	AclPtr p = parent();
	for (const Case &c : cases) {
		AclPtr acl = make_acl(c.is_dir, c.before);
		// Set on the child alone, so the check on the result shows that its flags came from there.
		acl->acl_flags = 0x10005;
		AclPtr out(
		    nfs4_acl_merge_inherited(p.get(), acl.get(), c.is_dir));
		ASSERT_NE(out, nullptr) << c.what;
		EXPECT_EQ(entries(out.get()), c.after) << c.what;
		EXPECT_EQ(out->acl_flags, 0x10005u) << c.what;
		EXPECT_EQ(out->is_dir, c.is_dir) << c.what;
		// The argument stays as it was.
		EXPECT_EQ(entries(acl.get()), c.before) << c.what;
	}
}

TEST(MergeInherited, NoAclOrNoParent)
{
	AclPtr p = parent();
	// Without a child ACL the result is built from the parent's entries alone, with no ACL flags.
	AclPtr out(nfs4_acl_merge_inherited(p.get(), nullptr, 0));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(entries(out.get()),
	    (std::vector<Entry>{new_file_1, new_file_2}));
	EXPECT_EQ(out->acl_flags, 0u);

	// A parent that passes nothing drops the old inherited entries.
	AclPtr acl = make_acl(0, {old_1, own_a, old_2});
	// reset frees the previous result before the new one is checked. Old entries on both sides of
	// own_a must go.
	out.reset(nfs4_acl_merge_inherited(nullptr, acl.get(), 0));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(entries(out.get()), std::vector<Entry>{own_a});

	// With neither argument the result is an empty ACL, not null.
	out.reset(nfs4_acl_merge_inherited(nullptr, nullptr, 1));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->naces, 0u);
}

} // namespace
