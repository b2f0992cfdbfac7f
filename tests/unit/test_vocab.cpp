/* SPDX-License-Identifier: BSD-2-Clause */
// Permission and flag vocabularies, and principal resolution.
#include <errno.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "v4acl.h"

namespace {

// Checks how the library turns permission masks, flag masks and an entry's principal into text,
// and how it reports failure when it cannot. Tables of expected results drive the form and
// principal tests, so a new case there is usually one more row. Buffers that test size limits are
// first filled with '#', so that a byte changed beyond the size passed in shows up. The principal
// tests call acl_nfs4_get_who both with a text buffer and without one.
struct FormCase {
	uint32_t bits;
	bool perms;
	const char *compact;
	const char *verbose;
};

// A bit without a letter or word is left out without an error: 0x200 in a permission mask and 0x40
// in a flag mask both give only dashes and an empty verbose form.
const FormCase form_cases[] = {
    {0x1F01FF, true, "rwxpDdaARWcCos",
        "read_data/write_data/execute/append_data/delete_child/delete/"
        "read_attributes/write_attributes/read_xattr/write_xattr/read_acl/"
        "write_acl/write_owner/synchronize"},
    {0x1301FF, true, "rwxpDdaARWc--s",
        "read_data/write_data/execute/append_data/delete_child/delete/"
        "read_attributes/write_attributes/read_xattr/write_xattr/read_acl/"
        "synchronize"},
    {0x20089, true, "r-----a-R-c---",
        "read_data/read_attributes/read_xattr/read_acl"},
    {0x116, true, "-w-p---A-W----",
        "write_data/append_data/write_attributes/write_xattr"},
    {0, true, "--------------", ""},
    {0x200, true, "--------------", ""},
    {0x3, false, "fd-----", "file_inherit/dir_inherit"},
    {0x40, false, "-------", ""},
    {0x8F, false, "fdin--I",
        "file_inherit/dir_inherit/inherit_only/no_propagate/inherited"},
    {0x30, false, "----SF-", "successfull_access/failed_access"},
};

TEST(Vocabulary, CompactAndVerboseForms)
{
	for (const FormCase &c : form_cases) {
		char buf[NFS4_FIELD_BUFSIZE];
		int bits = static_cast<int>(c.bits);
		auto form = c.perms ? format_perms : format_ace_flags;
		EXPECT_EQ(form(buf, sizeof(buf), bits, 0), 0);
		EXPECT_STREQ(buf, c.compact);
		EXPECT_EQ(form(buf, sizeof(buf), bits, 1), 0);
		EXPECT_STREQ(buf, c.verbose);
	}
	char buf[NFS4_FIELD_BUFSIZE];
	format_perms(buf, sizeof(buf), 0x1F01FF, 1);
	EXPECT_EQ(strlen(buf), 159u);
}

// A buffer below the precondition is refused and never written past.
TEST(Vocabulary, ShortBuffersAreRefused)
{
	// The compact form needs 14 letters and a NUL, so 15. The verbose form has 159 characters but
	// needs 161 bytes, one more than the text and its NUL.
	struct Case {
		int verbose;
		size_t exact; // the smallest size that works
	} cases[] = {{0, 15}, {1, 161}};
	for (const Case &c : cases) {
		char buf[200];
		for (size_t size = 0; size <= c.exact; size++) {
			memset(buf, '#', sizeof(buf));
			int r = format_perms(buf, size, 0x1F01FF, c.verbose);
			EXPECT_EQ(r, size < c.exact ? -1 : 0) << size;
			for (size_t i = size; i < sizeof(buf); i++)
				ASSERT_EQ(buf[i], '#') << "wrote past " << size;
		}
	}
}

struct WhoCase {
	uint32_t tag;
	int32_t id;
	uint32_t flags;
	size_t size;
	int result;
	int err;
	const char *text; // expected who_str, when result is 0
	// 99 is the value the test puts in id before the call, so a row expecting 99 says that id was
	// not written.
	int32_t id_out;
	const char *stderr_text;
};

// Flag 0x40 makes an id a group: 1010 then reads "developers", and without it plain "1010". An id
// with no name of the right kind is written as a number. "EVERYONE@" is 9 characters, so 10 bytes
// fit it, 9 give EINVAL with a message and 8 give ERANGE silently.
const WhoCase who_cases[] = {
    {ACE_TAG_OWNER, -1, 0, 387, 0, 0, "OWNER@", -1, ""},
    {ACE_TAG_GROUP, -1, 0x40, 387, 0, 0, "GROUP@", -1, ""},
    {ACE_TAG_EVERYONE, 7, 0, 10, 0, 0, "EVERYONE@", -1, ""},
    {ACE_TAG_EVERYONE, 7, 0, 9, -1, EINVAL, nullptr, -1,
        "acl_nfs4_get_who(): truncated who_str\n"},
    {ACE_TAG_EVERYONE, 7, 0, 8, -1, ERANGE, nullptr, -1, ""},
    {ACE_TAG_ID, 1000, 0, 387, 0, 0, "alice", 1000, ""},
    {ACE_TAG_ID, 1000, 0x40, 387, 0, 0, "1000", 1000, ""},
    {ACE_TAG_ID, 1010, 0x40, 387, 0, 0, "developers", 1010, ""},
    {ACE_TAG_ID, 1010, 0, 387, 0, 0, "1010", 1010, ""},
    {ACE_TAG_ID, 1005, 0, 387, 0, 0, "1005", 1005, ""},
    {ACE_TAG_ID, -2, 0, 387, 0, 0, "-2", -2, ""},
    {ACE_TAG_ID, 1000, 0, 6, 0, 0, "alice", 1000, ""},
    {ACE_TAG_ID, 1000, 0, 5, -1, EINVAL, nullptr, 1000,
        "acl_nfs4_get_who(): truncated who_str\n"},
    {ACE_TAG_ID, 123456, 0, 4, 0, 0, "123", 123456, ""},
    {4, 0, 0, 387, -1, EINVAL, nullptr, 99, ""},
};

TEST(Principal, TextAndId)
{
	for (const WhoCase &c : who_cases) {
		nfs4_ace ace{};
		ace.tag = c.tag;
		ace.id = c.id;
		ace.flags = c.flags;
		// The extra byte keeps buf[c.size] inside the array for sizes up to NFS4_WHO_BUFSIZE.
		char buf[NFS4_WHO_BUFSIZE + 1];
		memset(buf, '#', sizeof(buf));
		int32_t id = 99;
		testing::internal::CaptureStderr();
		errno = 0;
		int r = acl_nfs4_get_who(&ace, &id, buf, c.size);
		// Saved at once, since fetching the captured stderr may change errno.
		int err = errno;
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		    c.stderr_text);
		EXPECT_EQ(r, c.result) << c.tag << " " << c.id << " " << c.size;
		EXPECT_EQ(id, c.id_out);
		if (c.result == 0)
			EXPECT_STREQ(buf, c.text);
		else
			EXPECT_EQ(err, c.err);
		EXPECT_EQ(buf[c.size], '#') << "wrote past " << c.size;
	}
}

TEST(Principal, IdAloneNeedsNoLookup)
{
	nfs4_ace ace{};
	ace.tag = ACE_TAG_ID;
	ace.id = 1000;
	int32_t id = 0;
	EXPECT_EQ(acl_nfs4_get_who(&ace, &id, nullptr, 0), 0);
	EXPECT_EQ(id, 1000);
	// With neither output wanted, the call still checks the tag: 0 to 3 pass and 4 is refused.
	for (uint32_t tag = 0; tag <= 3; tag++) {
		ace.tag = tag;
		EXPECT_EQ(acl_nfs4_get_who(&ace, nullptr, nullptr, 0), 0);
	}
	ace.tag = 4;
	errno = 0;
	EXPECT_EQ(acl_nfs4_get_who(&ace, nullptr, nullptr, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(acl_nfs4_get_who(nullptr, &id, nullptr, 0), -1);
}

} // namespace
