/* SPDX-License-Identifier: BSD-2-Clause */
// Lists and blocks of entry text read into an ACL.
#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// Feeds text to two readers, nfs4_acl_add_list for entries split by commas or white space and
// nfs4_acl_add_lines for one entry per line, and compares the ACL with expected Entry values. The
// same three entries must come out whatever the layout. A failed read must return -1, set errno
// and leave the ACL as it was, without the good entries that came before the bad one.
const Entry owner_rwx = {ALLOW, OWNER, -1, 0, 0x23};
// 0x40 marks a group principal and is expected on group@ too, though the texts give no flag letter
// for it.
const Entry group_r = {DENY, GROUP, -1, 0x40, 0x1};
// 0x43 is the group bit 0x40 plus f (0x1) and d (0x2); 0x21 is r (0x1) plus x (0x20).
const Entry devs_fd = {ALLOW, NAMED, 1010, 0x43, 0x21};

TEST(AddList, CommasAndWhiteSpaceSeparate)
{
	// Leading, trailing and doubled separators must not make empty entries, and the numeric g:1010
	// must give the same entry as the name.
	const char *texts[] = {
	    "owner@:rwx::allow,group@:r::deny,g:developers:rx:fd:allow",
	    " owner@:rwx::allow \t group@:r::deny\ng:developers:rx:fd:allow ",
	    ",,owner@:rwx::allow, ,group@:r::deny,,g:1010:rx:fd:allow,",
	};
	for (const char *text : texts) {
		AclPtr acl(nfs4_acl_new(1));
		EXPECT_EQ(nfs4_acl_add_list(acl.get(), text, nullptr), 0)
		    << text;
		EXPECT_EQ(entries(acl.get()),
		    (std::vector<Entry>{owner_rwx, group_r, devs_fd}))
		    << text;
	}
}

TEST(AddList, BadEntryLeavesTheAclAndTellsWhere)
{
	AclPtr acl = make_acl(1, {group_r});
	std::string text = "owner@:rwx::allow, owner@:rwq::allow";
	nfs4_text_error where{};
	testing::internal::CaptureStderr();
	EXPECT_EQ(nfs4_acl_add_list(acl.get(), text.c_str(), &where), -1);
	// errno is checked before the captured text is fetched, since fetching does file work that
	// could change it.
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("malformed ACL: \"access permissions\" field contains "
	            "invalid flag \"q\""));
	// The place covers the whole bad entry, not just the q: offset 19, after 17 characters, a
	// comma and a blank, and length 17.
	EXPECT_EQ(text.substr(where.offset, where.length), "owner@:rwq::allow");
	EXPECT_EQ(entries(acl.get()), std::vector<Entry>{group_r});
	// The text is read, not split.
	EXPECT_EQ(text, "owner@:rwx::allow, owner@:rwq::allow");
}

TEST(AddList, NoEntryIsENODATA)
{
	for (const char *text : {"", " , \t,"}) {
		AclPtr acl(nfs4_acl_new(0));
		EXPECT_EQ(nfs4_acl_add_list(acl.get(), text, nullptr), -1);
		EXPECT_EQ(errno, ENODATA);
		EXPECT_EQ(acl->naces, 0u);
	}
}

TEST(AddLines, ReadsBackTheReportsEntryLines)
{
	// A header, blank and comment lines, alignment, '-' columns, the
	// appended id, trailing blanks and a last line without a newline.
	const std::string text =
	    "# File: d\n"
	    "\n"
	    "            owner@:rwx-----------:-------:allow   \n"
	    "  # a comment\n"
	    "            group@:r-------------:-------:deny\r\n"
	    "  group:developers:r-x-----------:fd-----:allow:1010";
	AclPtr acl(nfs4_acl_new(1));
	EXPECT_EQ(nfs4_acl_add_lines(acl.get(), text.data(), text.size(),
	              nullptr),
	    0);
	EXPECT_EQ(entries(acl.get()),
	    (std::vector<Entry>{owner_rwx, group_r, devs_fd}));
}

// Under -i a line ends in the id, which stands for the principal even
// where the name before it reads as another number or names no account.
TEST(AddLines, TheAppendedIdWins)
{
	const std::string text =
	    "          user:0123:r-------------:-------:allow:1003\n"
	    "          user:gone:r-------------:-------:allow:4711\n"
	    "            user:-2:r-------------:-------:allow:-2\n"
	    "     group:nogroup:r-------------:-------:deny:65534\n";
	AclPtr acl(nfs4_acl_new(0));
	testing::internal::CaptureStderr();
	EXPECT_EQ(nfs4_acl_add_lines(acl.get(), text.data(), text.size(),
	              nullptr),
	    0);
	// An unknown name without an id gives a warning and EINVAL, so silence here shows that the
	// appended id settles the matter.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(entries(acl.get()),
	    (std::vector<Entry>{{ALLOW, NAMED, 1003, 0, 0x1},
	        {ALLOW, NAMED, 4711, 0, 0x1}, {ALLOW, NAMED, -2, 0, 0x1},
	        {DENY, NAMED, 65534, 0x40, 0x1}}));
}

// Neither form of a list lets a number wrap into another account's id.
TEST(AddList, NumbersOutOfRangeAreRefused)
{
	// Cut to 32 bits, 4294967296 would become 0 and 4294968296 would become 1000. A leading plus
	// sign is refused as well, and the last text has the oversized number as its appended id.
	for (const char *bad :
	    {"user:4294967296:r::allow", "user:4294968296:r::allow",
	        "user:+5:r::allow", "user:alice:r::allow:4294967296"}) {
		const std::string text = std::string("owner@:r::allow ") + bad;
		AclPtr acl = make_acl(0, {group_r});
		nfs4_text_error where{};
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(nfs4_acl_add_list(acl.get(), text.c_str(), &where),
		    -1)
		    << bad;
		EXPECT_EQ(errno, EINVAL) << bad;
		EXPECT_NE(testing::internal::GetCapturedStderr().find(
		              "] is invalid\n"),
		    std::string::npos)
		    << bad;
		EXPECT_EQ(text.substr(where.offset, where.length), bad);
		EXPECT_EQ(entries(acl.get()), std::vector<Entry>{group_r})
		    << bad;

		const std::string lines =
		    "owner@:r::allow\n" + std::string(bad);
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(nfs4_acl_add_lines(acl.get(), lines.data(),
		              lines.size(), &where),
		    -1)
		    << bad;
		EXPECT_EQ(errno, EINVAL) << bad;
		EXPECT_NE(testing::internal::GetCapturedStderr().find(
		              "] is invalid\n"),
		    std::string::npos)
		    << bad;
		EXPECT_EQ(where.line, 2u) << bad;
		EXPECT_EQ(entries(acl.get()), std::vector<Entry>{group_r})
		    << bad;
	}
}

TEST(AddLines, FailuresNameTheLine)
{
	struct Case {
		std::string text;
		int err;
		// Counted from 1, blank lines included, so the two entries on one line fail at 3. Without
		// any entry it is the number of lines read: 2 for the comment text, 0 for the empty one.
		size_t line;
	} cases[] = {
	    {"owner@:r::allow\n\nowner@:r::allow owner@:r::allow\n", EINVAL, 3},
	    {"owner@:r::allow\nuser:nosuchuser:r::allow\n", EINVAL, 2},
	    {std::string("owner@:r::allow\0x", 17), EINVAL, 1},
	    {"# only comments\n   \n", ENODATA, 2},
	    {"", ENODATA, 0},
	};
	for (const Case &c : cases) {
		AclPtr acl(nfs4_acl_new(0));
		nfs4_text_error where{};
		testing::internal::CaptureStderr();
		// Passing the size brings the embedded NUL to the reader: 15 bytes of a valid entry, the
		// NUL and an x must be refused, not cut short at the NUL.
		EXPECT_EQ(nfs4_acl_add_lines(acl.get(), c.text.data(),
		              c.text.size(), &where),
		    -1)
		    << c.text;
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(errno, c.err) << c.text;
		EXPECT_EQ(where.line, c.line) << c.text;
		EXPECT_EQ(acl->naces, 0u);
	}
}

} // namespace
