/* SPDX-License-Identifier: BSD-2-Clause */
// Entry lines and the text of a whole ACL.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "v4acl.h"

namespace {

// The worked entries: owner@, everyone@ and the named group developers.
nfs4_ace
entry(char which)
{
	// Zeroed, so 'A' and 'B' keep type 0, which prints as allow, and no flags.
	nfs4_ace ace{};
	switch (which) {
	case 'A':
		ace.tag = ACE_TAG_OWNER;
		ace.id = -1;
		ace.access_mask = 0x1E019F;
		break;
	case 'B':
		ace.tag = ACE_TAG_EVERYONE;
		ace.id = -1;
		ace.access_mask = 0x120089;
		break;
	default:
		ace.tag = ACE_TAG_ID;
		ace.id = 1010;
		ace.type = ACE_TYPE_DENY;
		// 0x3 is file and directory inheritance, shown as "fd". 0x40 marks the id as a group's,
		// which makes the line say "group:" and not "user:".
		ace.flags = 0x43;
		ace.access_mask = 0x6;
	}
	return ace;
}

struct LineCase {
	char entry;
	int options;
	const char *line;
};

// The principal is right-aligned to 18 bytes: "owner@" gets 12 blanks, "group:developers" two.
// Verbose lines have no such padding inside the later fields, and empty flags leave nothing
// between the colons instead of dashes. An appended id shows for named principals only, as the
// last row checks. WholeAcl picks rows 0, 1 and 3 by index, so new rows belong at the end.
const LineCase line_cases[] = {
    {'A', 0, "            owner@:rw-p--aARWcCos:-------:allow\n"},
    {'B', 0, "         everyone@:r-----a-R-c--s:-------:allow\n"},
    {'C', 0, "  group:developers:-w-p----------:fd-----:deny\n"},
    {'C', FMT_APPEND_ID,
        "  group:developers:-w-p----------:fd-----:deny:1010\n"},
    {'C', FMT_NUMERIC, "        group:1010:-w-p----------:fd-----:deny\n"},
    {'C', FMT_NUMERIC | FMT_APPEND_ID,
        "        group:1010:-w-p----------:fd-----:deny:1010\n"},
    {'B', FMT_VERBOSE,
        "         everyone@:read_data/read_attributes/read_xattr/read_acl/"
        "synchronize::allow\n"},
    {'C', FMT_VERBOSE,
        "  group:developers:write_data/append_data:file_inherit/"
        "dir_inherit:deny\n"},
    {'A', FMT_APPEND_ID | FMT_NUMERIC,
        "            owner@:rw-p--aARWcCos:-------:allow\n"},
};

TEST(Text, WorkedLines)
{
	for (const LineCase &c : line_cases) {
		nfs4_ace ace = entry(c.entry);
		char buf[1024];
		// ASSERT, as buf is not worth comparing after a failed call.
		ASSERT_EQ(format_entry(buf, sizeof(buf), &ace, c.options), 0);
		EXPECT_STREQ(buf, c.line);
	}
}

TEST(Text, PrincipalColumnAndNames)
{
	// These lines depend on the account database of the test run: 1000, 1002 and 1007 must resolve
	// to the names shown, while 1005 must have none and so prints as a number. A principal longer
	// than the column is kept whole and pushes the rest to the right.
	struct Case {
		int32_t id;
		uint32_t flags;
		int type;
		const char *line;
	} cases[] = {
	    {1000, 0, 0, "        user:alice:--------------:-------:allow\n"},
	    {1005, 0, 1, "         user:1005:--------------:-------:deny\n"},
	    {-2, 0x40, 2, "          group:-2:--------------:-------:audit\n"},
	    // S and F never show; the group bit never shows.
	    {1007, 0x30, 3,
	        "user:carolwithaverylongname:--------------:-------:alarm\n"},
	    // Aligned by bytes: the u-umlaut takes two.
	    {1002, 0, 0,
	        "      user:j\xc3\xbcrgen:--------------:-------:allow\n"},
	};
	for (const Case &c : cases) {
		nfs4_ace ace{};
		ace.tag = ACE_TAG_ID;
		ace.id = c.id;
		ace.flags = c.flags;
		ace.type = c.type;
		char buf[1024];
		ASSERT_EQ(format_entry(buf, sizeof(buf), &ace, 0), 0);
		EXPECT_STREQ(buf, c.line);
	}
}

TEST(Text, WholeAcl)
{
	nfs4_acl *acl = nfs4_acl_new(1);
	// Starts at a value other than 0, so the check below proves that the call stored the length.
	size_t len = 99;
	// An ACL without entries gives an allocated empty string, which the caller frees; null is kept
	// for failure.
	char *text = _nfs4_acl_to_text_np(acl, &len, 0);
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "");
	EXPECT_EQ(len, 0u);
	free(text);

	for (char which : {'A', 'B', 'C'}) {
		nfs4_ace e = entry(which);
		nfs4_acl_insert(acl,
		    nfs4_ace_new(1, e.type, e.flags, e.access_mask, e.tag,
		        e.id),
		    acl->naces);
	}
	// The option applies to the whole ACL, yet only the third line gains an id.
	text = _nfs4_acl_to_text_np(acl, &len, FMT_APPEND_ID);
	ASSERT_NE(text, nullptr);
	const std::string expect = std::string(line_cases[0].line) +
	    line_cases[1].line + line_cases[3].line;
	EXPECT_EQ(text, expect);
	EXPECT_EQ(len, expect.size());
	free(text);

	// One bad entry anywhere loses the whole text.
	for (auto [field, value] : {std::pair{0, 4u}, std::pair{1, 4u}}) {
		nfs4_ace *last = nfs4_acl_get(acl, 2);
		// Both fields are restored after each round, so the second one tests a bad tag alone. A
		// type of 4 is one past alarm, the last type.
		uint32_t saved_type = last->type, saved_tag = last->tag;
		(field == 0 ? last->type : last->tag) = value;
		errno = 0;
		EXPECT_EQ(_nfs4_acl_to_text_np(acl, nullptr, 0), nullptr);
		EXPECT_EQ(errno, EINVAL);
		last->type = saved_type;
		last->tag = saved_tag;
	}
	nfs4_acl_free(acl);
}

// The longest verbose line outgrows an entry's 512-byte share.
TEST(Text, LongVerboseLinesStayWhole)
{
	// Id 1004 must resolve to a name of 386 letters. Flags 0x8F lack the group bit, so the lines
	// begin with "user:". Three such lines add up their excess over the shares.
	nfs4_acl *acl = nfs4_acl_new(1);
	for (int i = 0; i < 3; i++)
		nfs4_acl_insert(acl,
		    nfs4_ace_new(1, 0, 0x8F, 0x1F01FF, ACE_TAG_ID, 1004),
		    acl->naces);
	size_t len = 0;
	char *text =
	    _nfs4_acl_to_text_np(acl, &len, FMT_VERBOSE | FMT_APPEND_ID);
	ASSERT_NE(text, nullptr);
	const std::string line = "user:" + std::string(386, 'l') + ":" +
	    "read_data/write_data/execute/append_data/delete_child/delete/"
	    "read_attributes/write_attributes/read_xattr/write_xattr/read_acl/"
	    "write_acl/write_owner/synchronize:file_inherit/dir_inherit/"
	    "inherit_only/no_propagate/inherited:allow:1004\n";
	// Guards the test itself: a shorter line would fit its share and prove nothing.
	EXPECT_GT(line.size(), 512u);
	EXPECT_EQ(text, line + line + line);
	EXPECT_EQ(len, 3 * line.size());
	free(text);

	// A name of 387 bytes does not fit the name buffer.
	nfs4_acl_get(acl, 1)->id = 1006;
	errno = 0;
	// Only the null result and errno are checked; anything printed is dropped.
	testing::internal::CaptureStderr();
	EXPECT_EQ(_nfs4_acl_to_text_np(acl, nullptr, 0), nullptr);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(errno, EINVAL);
	nfs4_acl_free(acl);

	// The line for owner@ takes 48 bytes and a terminator, far more than 20, so format_entry must
	// report failure.
	char small[20];
	nfs4_ace ace = entry('A');
	EXPECT_EQ(format_entry(small, sizeof(small), &ace, 0), -1);
}

} // namespace
