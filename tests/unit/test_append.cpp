/* SPDX-License-Identifier: BSD-2-Clause */
// Entry lines appended to a caller's block, with names from a caller's
// source: the text of _nfs4_acl_to_text_np, after what the block held.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// A directory's ACL with special and named principals, long names too.
AclPtr
sample()
{
	return make_acl(1,
	    {{ALLOW, OWNER, -1, 0, 0x1F01FF}, {DENY, NAMED, 1000, 0x3, 0x6},
	        {ALLOW, NAMED, 1010, ACE_FLAG_IDENTIFIER_GROUP, 0x1200A9},
	        {ALLOW, NAMED, 4242, 0x80, 0x120089},
	        {ALLOW, NAMED, 1004, 0x8F, 0x1F01FF},
	        {ALLOW, EVERYONE, -1, 0x10, 0x20089}});
}

// A name source that counts its calls and knows a few names of its own.
struct counted {
	std::map<std::pair<uint32_t, bool>, std::string> names;
	int calls = 0;

	static const char *lookup(void *arg, uint32_t id, bool group)
	{
		auto *self = static_cast<counted *>(arg);
		self->calls++;
		auto it = self->names.find({id, group});
		return it == self->names.end() ? nullptr : it->second.c_str();
	}
};

struct block {
	char *buf = nullptr;
	size_t cap = 0, len = 0;
	~block() { free(buf); }
	std::string text() const { return std::string(buf, len); }
};

TEST(AppendText, SameLinesAsTheWholeText)
{
	AclPtr acl = sample();
	for (int options = 0; options < 8; options++) {
		char *whole = _nfs4_acl_to_text_np(acl.get(), nullptr, options);
		ASSERT_NE(whole, nullptr);
		block b;
		// Twice into one block: the second lands after the first.
		for (int round = 0; round < 2; round++)
			ASSERT_EQ(nfs4_acl_append_text(acl.get(), options,
			              nullptr, nullptr, &b.buf, &b.cap, &b.len),
			    0);
		EXPECT_EQ(b.text(), std::string(whole) + whole) << options;
		EXPECT_EQ(b.buf[b.len], '\0');
		free(whole);
	}
}

// Lines of special principals are kept from call to call: drawn from far
// more entries than are kept, so that they meet and replace each other,
// every line is still its entry's own, in any form, in any thread.
void
expect_kept_lines_right(uint32_t seed)
{
	std::mt19937 rng(seed);
	auto word = [&rng] { return static_cast<uint32_t>(rng()); };
	const std::vector<Entry> pool = special_entries(rng, 400);
	const int forms[] = {0, FMT_VERBOSE, FMT_NUMERIC | FMT_APPEND_ID};
	for (int round = 0; round < 300; round++) {
		std::vector<Entry> list;
		for (int k = 0; k < 8; k++)
			list.push_back(pool[word() % (round < 150 ? 12 : 400)]);
		if (round % 7 == 0)
			list.push_back({ALLOW, NAMED, 1000, 0, 0x6});
		AclPtr acl = make_acl(1, list);
		const int options = forms[round % 3];
		char *whole = _nfs4_acl_to_text_np(acl.get(), nullptr, options);
		ASSERT_NE(whole, nullptr);
		block b;
		ASSERT_EQ(nfs4_acl_append_text(acl.get(), options, nullptr,
		              nullptr, &b.buf, &b.cap, &b.len),
		    0);
		EXPECT_EQ(b.text(), whole) << "round " << round;
		free(whole);
	}
}

TEST(AppendText, KeptLinesAreTheirEntries)
{
	expect_kept_lines_right(18);
	std::thread other(expect_kept_lines_right, 19);
	expect_kept_lines_right(20);
	other.join();
}

// The last ACL's lines are kept whole for the next call: an ACL that
// differs from the last in one thing only gets its own lines.
TEST(AppendText, KeptAclIsTheSameAcl)
{
	std::mt19937 rng(21);
	const std::vector<Entry> pool = special_entries(rng, 40);
	const std::vector<AclPtr> runs = acl_runs(rng, pool, 600);
	const int forms[] = {0, FMT_VERBOSE, FMT_NUMERIC | FMT_APPEND_ID};
	block b;
	for (size_t i = 0; i < runs.size(); i++) {
		const int options = forms[i / 50 % 3];
		char *whole =
		    _nfs4_acl_to_text_np(runs[i].get(), nullptr, options);
		ASSERT_NE(whole, nullptr);
		b.len = 0;
		ASSERT_EQ(nfs4_acl_append_text(runs[i].get(), options, nullptr,
		              nullptr, &b.buf, &b.cap, &b.len),
		    0);
		EXPECT_EQ(b.text(), whole) << "ACL " << i;
		free(whole);
		if (HasFailure())
			return;
	}

	// An ACL that names someone is not kept: its names are asked afresh.
	AclPtr named = make_acl(1,
	    {{ALLOW, OWNER, -1, 0, 0x1F01FF}, {DENY, NAMED, 1000, 0, 0x6}});
	counted source;
	for (const char *name : {"first", "second"}) {
		source.names[{1000, false}] = name;
		b.len = 0;
		ASSERT_EQ(nfs4_acl_append_text(named.get(), 0, counted::lookup,
		              &source, &b.buf, &b.cap, &b.len),
		    0);
		EXPECT_NE(b.text().find(std::string("user:") + name + ":"),
		    std::string::npos)
		    << b.text();
	}
	EXPECT_EQ(source.calls, 2);
}

TEST(AppendText, NamesFromTheSource)
{
	AclPtr acl = sample();
	counted source;
	source.names[{1000, false}] = "someone";
	block b;
	ASSERT_EQ(nfs4_acl_append_text(acl.get(), 0, counted::lookup, &source,
	              &b.buf, &b.cap, &b.len),
	    0);
	// One call per named entry; no name gives the number, as afresh.
	EXPECT_EQ(source.calls, 4);
	const std::string text = b.text();
	EXPECT_NE(text.find("      user:someone:-w-p----------:fd-----:deny\n"),
	    std::string::npos);
	EXPECT_NE(text.find("group:1010:"), std::string::npos);
	EXPECT_NE(text.find("user:4242:"), std::string::npos);

	// Numeric output asks for no name.
	source.calls = 0;
	ASSERT_EQ(nfs4_acl_append_text(acl.get(), FMT_NUMERIC, counted::lookup,
	              &source, &b.buf, &b.cap, &b.len),
	    0);
	EXPECT_EQ(source.calls, 0);

	// The rules of acl_nfs4_get_who apply to the source's names.
	char who[NFS4_WHO_BUFSIZE];
	nfs4_ace *named = nfs4_acl_get(acl.get(), 1);
	source.names[{1000, false}] = std::string(NFS4_WHO_BUFSIZE + 1, 'x');
	errno = 0;
	EXPECT_EQ(acl_nfs4_get_who_from(named, nullptr, who, sizeof(who),
	              counted::lookup, &source),
	    -1);
	EXPECT_EQ(errno, ERANGE);
	int32_t id = 0;
	EXPECT_EQ(acl_nfs4_get_who_from(named, &id, nullptr, 0, counted::lookup,
	              &source),
	    0);
	EXPECT_EQ(id, 1000);
}

TEST(AppendText, FailureLeavesTheBlockAsItWas)
{
	AclPtr acl = sample();
	block b;
	ASSERT_EQ(nfs4_acl_append_text(acl.get(), 0, nullptr, nullptr, &b.buf,
	              &b.cap, &b.len),
	    0);
	const std::string before = b.text();
	nfs4_acl_get(acl.get(), 4)->type = 4;
	errno = 0;
	EXPECT_EQ(nfs4_acl_append_text(acl.get(), 0, nullptr, nullptr, &b.buf,
	              &b.cap, &b.len),
	    -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(b.text(), before);
	EXPECT_EQ(b.buf[b.len], '\0');

	size_t len = 0, cap = 0;
	EXPECT_EQ(nfs4_acl_append_text(nullptr, 0, nullptr, nullptr, &b.buf,
	              &cap, &len),
	    -1);
	EXPECT_EQ(errno, EINVAL);
}

} // namespace
