/* SPDX-License-Identifier: BSD-2-Clause */
// The ACL and entry records: list operations, creation checks, trivial bit
// and ACL-flag words.
#include <errno.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// Exercises an ACL as a linked list of entries: inserting by index, fetching, removing, copying
// and walking with a cursor, then the creation of single entries and two readers of the flag word.
// Several tests fill the list with owner_ace entries of one mask bit each, so that masks shows the
// order by values alone; the copy tests compare whole entries. An entry belongs to the list once
// nfs4_acl_insert succeeds and stays with the caller when it fails. Where errno is checked after a
// failure, it is mostly set to 0 first, so that an older value cannot pass for the new one.
nfs4_ace *
owner_ace(uint32_t mask)
{
	return nfs4_ace_new(0, ACE_TYPE_ALLOW, 0, mask, ACE_TAG_OWNER, -1);
}

// Masks of the entries in list order; the walk checks the links too.
std::vector<uint32_t>
masks(const nfs4_acl *acl)
{
	std::vector<uint32_t> out;
	for (const Entry &e : entries(acl))
		out.push_back(e.access_mask);
	return out;
}

TEST(Model, InsertAtFrontMiddleAndEnd)
{
	AclPtr g(nfs4_acl_new(0));
	ASSERT_NE(g.get(), nullptr);
	EXPECT_EQ(masks(g.get()), std::vector<uint32_t>{});
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(1), 0), 0);
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(2), 1), 0);
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(4), 2), 0);
	EXPECT_EQ(masks(g.get()), (std::vector<uint32_t>{1, 2, 4}));
	// The new entry goes before the one now at that index: 8 at 1 lands between 1 and 2, then 0x10
	// at 0 shifts them all, which gives 0x10, 1, 8, 2, 4.
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(8), 1), 0);
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(0x10), 0), 0);
	EXPECT_EQ(masks(g.get()), (std::vector<uint32_t>{0x10, 1, 8, 2, 4}));
	// Five entries are in the list, so 5, the count itself, is the highest index taken; it
	// appends.
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(0x20), 5), 0);
	EXPECT_EQ(masks(g.get()),
	    (std::vector<uint32_t>{0x10, 1, 8, 2, 4, 0x20}));
}

TEST(Model, InsertBeyondTheEndFailsWithWarning)
{
	AclPtr g(nfs4_acl_new(0));
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(1), 0), 0);
	// Kept in a variable because the refused insert does not take the entry: its address is part
	// of the warning, and the test has to free it.
	nfs4_ace *ace = owner_ace(2);
	char expect[256];
	snprintf(expect, sizeof(expect),
	    "%s: insert ace at acl; %p, ace: %p, index: [2], naces: [1]\n\n",
	    program_invocation_short_name, static_cast<void *>(g.get()),
	    static_cast<void *>(ace));
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(nfs4_acl_insert(g.get(), ace, 2), -1);
	EXPECT_EQ(errno, E2BIG);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
	EXPECT_EQ(masks(g.get()), std::vector<uint32_t>{1});
	free(ace);

	testing::internal::CaptureStderr();
	errno = 0;
	// A null ACL counts as one with no entries, so this is E2BIG and not EINVAL as in the copy
	// calls. Only the end of the warning is compared, since the text %p gives for a null pointer
	// is up to the C library.
	EXPECT_EQ(nfs4_acl_insert(nullptr, nullptr, 0), -1);
	EXPECT_EQ(errno, E2BIG);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("naces: [0]\n\n"),
	    std::string::npos);
}

TEST(Model, GetAndRemove)
{
	AclPtr g(nfs4_acl_new(1));
	// Index i equals the count at each step, so the masks 1, 2, 4, 8 are appended in order.
	for (uint32_t i = 0; i < 4; i++)
		ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(1u << i), i), 0);
	EXPECT_EQ(nfs4_acl_get(g.get(), 3)->access_mask, 8u);
	errno = 0;
	EXPECT_EQ(nfs4_acl_get(g.get(), 4), nullptr);
	EXPECT_EQ(errno, E2BIG);

	EXPECT_EQ(nfs4_acl_remove_at(g.get(), 3), 0); // the last
	EXPECT_EQ(nfs4_acl_remove_at(g.get(), 0), 0); // the first
	EXPECT_EQ(masks(g.get()), (std::vector<uint32_t>{2, 4}));
	errno = 0;
	// Two entries are left, so index 2 is the end: an insert would take it, a removal has nothing
	// there.
	EXPECT_EQ(nfs4_acl_remove_at(g.get(), 2), -1);
	EXPECT_EQ(errno, E2BIG);
	EXPECT_EQ(nfs4_acl_remove(g.get(), nfs4_acl_get(g.get(), 0)), 0);
	EXPECT_EQ(masks(g.get()), std::vector<uint32_t>{4});
	// Appending after removals still goes to the tail.
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(0x10), g.get()->naces), 0);
	EXPECT_EQ(masks(g.get()), (std::vector<uint32_t>{4, 0x10}));

	// A null entry is refused without touching errno, which is why 0 is expected. The same 0 then
	// serves the next check, where a null ACL does set EINVAL.
	errno = 0;
	EXPECT_EQ(nfs4_acl_remove(g.get(), nullptr), -1);
	EXPECT_EQ(errno, 0);
	EXPECT_EQ(nfs4_acl_get(nullptr, 0), nullptr);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(nfs4_acl_remove_at(nullptr, 0), -1);
	nfs4_acl_free(nullptr);
}

TEST(Model, InsertCopyPlacesAnIndependentCopy)
{
	const Entry a{ALLOW, OWNER, -1, 0, 1}, b{ALLOW, OWNER, -1, 0, 2},
	    c{ALLOW, OWNER, -1, 0, 4};
	// A source with other fields, inheritance flags and mask bits beyond
	// ACE_MASK_ALL, which the copy drops as nfs4_ace_new does.
	AclPtr from = make_acl(1, {{DENY, NAMED, 1010, 0xC3, 0x1F01FF}});
	nfs4_ace *src = nfs4_acl_first(from.get());
	// Written straight into the record, since nfs4_ace_new would have cut the mask down.
	// 0xFFFFFFFF here must arrive as 0x1F01FF in the copy.
	src->access_mask = 0xFFFFFFFF;
	const Entry copied{DENY, NAMED, 1010, 0xC3, 0x1F01FF};
	struct Case {
		const char *what;
		long index; // -1: nfs4_acl_append_copy
		std::vector<Entry> expect;
	} cases[] = {
	    {"front", 0, {copied, a, b, c}},
	    {"middle", 2, {a, b, copied, c}},
	    {"end by index", 3, {a, b, c, copied}},
	    {"append", -1, {a, b, c, copied}},
	};
	for (const Case &k : cases) {
		AclPtr acl = make_acl(1, {a, b, c});
		testing::internal::CaptureStderr();
		int r = k.index < 0 ? nfs4_acl_append_copy(acl.get(), src) :
		                      nfs4_acl_insert_copy(acl.get(), src,
		                          static_cast<uint32_t>(k.index));
		EXPECT_EQ(r, 0) << k.what;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.what;
		EXPECT_EQ(entries(acl.get()), k.expect) << k.what;
	}

	// The copy shares nothing with its source: changing and freeing the
	// source leaves it as it was (ASan would catch a shared block).
	AclPtr acl = make_acl(1, {a});
	ASSERT_EQ(nfs4_acl_append_copy(acl.get(), src), 0);
	EXPECT_NE(nfs4_acl_get(acl.get(), 1), src);
	src->access_mask = 0;
	// Frees src along with its list, so src must not be used below this line.
	from.reset();
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{a, copied}));

	// An entry of the same ACL, copied into it.
	ASSERT_EQ(nfs4_acl_insert_copy(acl.get(), nfs4_acl_get(acl.get(), 1),
	              0),
	    0);
	// The source stood at index 1 and moved to 2 when its copy went in at 0, so the same entry now
	// stands at both ends.
	EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{copied, a, copied}));
}

TEST(Model, InsertCopyRefusalsLeaveTheAclAsItWas)
{
	const Entry a{ALLOW, OWNER, -1, 0, 1}, b{ALLOW, EVERYONE, -1, 0, 2};
	const nfs4_ace plain{ALLOW, GROUP, -1, ACE_FLAG_INHERITED, 4, {}};
	struct Case {
		const char *what;
		int is_dir;
		uint32_t flags;
		long index; // -1: nfs4_acl_append_copy
		int err;    // 0: accepted
	} cases[] = {
	    {"one beyond the end", 1, 0, 3, E2BIG},
	    {"far beyond the end", 1, 0, 0xFFFFFFFF, E2BIG},
	    {"file inherit in a file's ACL", 0, ACE_FLAG_FILE_INHERIT, 1,
	        EINVAL},
	    {"inherit only in a file's ACL", 0, ACE_FLAG_INHERIT_ONLY, -1,
	        EINVAL},
	    {"no propagate in a file's ACL", 0, ACE_FLAG_NO_PROPAGATE_INHERIT,
	        0, EINVAL},
	    {"inherited in a file's ACL", 0, ACE_FLAG_INHERITED, -1, 0},
	    {"inheritance in a directory's ACL", 1, ACE_FLAG_INHERITANCE, 2, 0},
	};
	for (const Case &c : cases) {
		AclPtr acl = make_acl(c.is_dir, {a, b});
		nfs4_ace ace = plain;
		ace.flags = c.flags;
		testing::internal::CaptureStderr();
		errno = 0;
		int r = c.index < 0 ? nfs4_acl_append_copy(acl.get(), &ace) :
		                      nfs4_acl_insert_copy(acl.get(), &ace,
		                          static_cast<uint32_t>(c.index));
		// The copy calls refuse in silence, unlike nfs4_acl_insert, which prints a warning for an
		// index beyond the end.
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
		if (c.err == 0) {
			EXPECT_EQ(r, 0) << c.what;
			EXPECT_EQ(acl->naces, 3u) << c.what;
			continue;
		}
		EXPECT_EQ(r, -1) << c.what;
		EXPECT_EQ(errno, c.err) << c.what;
		EXPECT_EQ(entries(acl.get()), (std::vector<Entry>{a, b}))
		    << c.what;
	}

	AclPtr acl = make_acl(0, {a});
	errno = 0;
	EXPECT_EQ(nfs4_acl_insert_copy(nullptr, &plain, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(nfs4_acl_append_copy(nullptr, &plain), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(nfs4_acl_append_copy(acl.get(), nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(entries(acl.get()), std::vector<Entry>{a});
}

TEST(Model, CursorStopsAtTheEnd)
{
	AclPtr g(nfs4_acl_new(0));
	ASSERT_EQ(nfs4_acl_insert(g.get(), owner_ace(1), 0), 0);
	nfs4_ace *cursor = nfs4_acl_first(g.get());
	// The cursor stands on the only entry, so one step yields null both as the result and in the
	// cursor. A further step from there has to stay at null.
	EXPECT_EQ(nfs4_acl_next(&cursor), nullptr);
	EXPECT_EQ(cursor, nullptr);
	EXPECT_EQ(nfs4_acl_next(&cursor), nullptr);
	EXPECT_EQ(nfs4_acl_next(nullptr), nullptr);
	EXPECT_EQ(nfs4_acl_first(nullptr), nullptr);
}

TEST(Model, EntryCreationChecksInheritanceOnFiles)
{
	// For a file, each of the bits 0x01, 0x02, 0x04 and 0x08 is enough for a refusal, while 0x10
	// to 0x80 pass; a directory takes all eight.
	struct Case {
		int is_dir;
		uint32_t flags;
		bool ok;
	} cases[] = {
	    {0, 0x40, true},
	    {0, 0x80, true},
	    {0, 0x30, true},
	    {0, 0x01, false},
	    {0, 0x02, false},
	    {0, 0x04, false},
	    {0, 0x08, false},
	    {1, 0xFF, true},
	};
	for (const Case &c : cases) {
		errno = 0;
		nfs4_ace *ace =
		    nfs4_ace_new(c.is_dir, 0, c.flags, 0, ACE_TAG_OWNER, -1);
		EXPECT_EQ(ace != nullptr, c.ok) << std::hex << c.flags;
		if (!c.ok) {
			EXPECT_EQ(errno, EINVAL);
		}
		free(ace);
	}
	// Only the mask is narrowed. The type 7, the tag 9 and the id 42 are stored as given, so
	// creation is no check of those fields.
	nfs4_ace *ace = nfs4_ace_new(0, 7, 0, 0xFFFFFFFF, 9, 42);
	ASSERT_NE(ace, nullptr);
	EXPECT_EQ(ace->access_mask, 0x1F01FFu);
	EXPECT_EQ(ace->type, 7u);
	EXPECT_EQ(ace->tag, 9u);
	EXPECT_EQ(ace->id, 42);
	free(ace);
}

TEST(Model, TrivialBitAndFlagWords)
{
	AclPtr g(nfs4_acl_new(0));
	// The two readers look at different bits: triviality is 0x10000 alone, the text is made of 1,
	// 2 and 4 in that order. So 0x10007 is trivial and names three words, 0x7 names the same words
	// without being trivial, and 0xFFF8 names none.
	struct Case {
		uint32_t flags;
		int trivial;
		const char *text;
	} cases[] = {
	    {0, 0, "none"},
	    {0x10000, 1, "none"},
	    {0x10007, 1, "auto-inherit,protected,defaulted"},
	    {0x7, 0, "auto-inherit,protected,defaulted"},
	    {0x1, 0, "auto-inherit"},
	    {0x2, 0, "protected"},
	    {0x5, 0, "auto-inherit,defaulted"},
	    {0x6, 0, "protected,defaulted"},
	    {0xFFF8, 0, "none"},
	};
	for (const Case &c : cases) {
		g.get()->acl_flags = c.flags;
		// Neither of the two answers, so a call that returns 0 without writing the result shows
		// up.
		int trivial = -1;
		EXPECT_EQ(acl_is_trivial(g.get(), &trivial), 0);
		EXPECT_EQ(trivial, c.trivial);
		char *text = nullptr;
		ASSERT_TRUE(nfs4_aclflags_to_text(c.flags, &text));
		EXPECT_STREQ(text, c.text);
		free(text);
	}
	int trivial;
	errno = 0;
	EXPECT_EQ(acl_is_trivial(nullptr, &trivial), -1);
	EXPECT_EQ(errno, EINVAL);
}

} // namespace
