/* SPDX-License-Identifier: BSD-2-Clause */
// Every allocation of an operation fails in turn: each failing run must
// report exhausted memory as documented, leave nothing half-made behind
// and leak nothing (the sanitized build checks the last with LeakSanitizer).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <bsd/string.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "json_reference.h"
#include "test_support.h"
#include "v4acl.h"

namespace {

// owner@, a named user, a named group and everyone@, on a directory.
bytes
sample_value()
{
	const uint32_t records[][5] = {
		{0, 0x3, 1, 0x1F01FF, 1},
		{0, 0, 0, 0x1301FF, 1000},
		{1, 0x42, 0, 0x6, 1010},
		{2, 0x10, 1, 0x120089, 3},
	};
	std::vector<record> list;
	for (const auto &r : records)
		list.push_back({r[0], r[1], r[2], r[3], r[4]});
	return stored_value(0x10001, list);
}

nfs4_acl *
sample_acl()
{
	bytes v = sample_value();
	return acl_nfs4_xattr_load(v.data(), v.size(), 1);
}

// Runs op with its 1st, 2nd, ... allocation failing until a run in which
// no allocation failed; judge(result, failed, errno) checks every run and
// releases the result; before() runs ahead of each run, unarmed.
template <class Op, class Judge, class Before = void (*)()>
void
exhaust(Op op, Judge judge, Before before = [] {})
{
	for (long k = 1; k < 100000; k++) {
		before();
		failing_alloc::arm(k);
		errno = 0;
		auto result = op();
		int err = errno;
		bool failed = failing_alloc::disarm();
		judge(result, failed, err);
		if (!failed) {
			// Every operation here allocates: a first run that
			// fails nothing means the allocator is not in place.
			EXPECT_GT(k, 1) << "no allocation was made to fail";
			return;
		}
	}
	FAIL() << "the operation never ran without a failed allocation";
}

std::string
text_of(const nfs4_acl *acl, int options)
{
	char *text = _nfs4_acl_to_text_np(acl, nullptr, options);
	std::string out = text != nullptr ? text : "(null)";
	free(text);
	return out;
}

// Judges a run that returns an ACL: none, with ENOMEM, when an allocation
// failed; otherwise one of the given number of entries.
auto
acl_or_enomem(uint32_t entries)
{
	return [entries](nfs4_acl *acl, bool failed, int err) {
		if (failed) {
			EXPECT_EQ(acl, nullptr);
			EXPECT_EQ(err, ENOMEM);
		} else {
			ASSERT_NE(acl, nullptr);
			EXPECT_EQ(acl->naces, entries);
		}
		nfs4_acl_free(acl);
	};
}

TEST(OutOfMemory, LoadStoredValue)
{
	const bytes v = sample_value();
	exhaust([&] { return acl_nfs4_xattr_load(v.data(), v.size(), 1); },
	    acl_or_enomem(4));
}

TEST(OutOfMemory, RenderText)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	for (int options = 0; options < 8; options++) {
		const std::string expect = text_of(acl, options);
		exhaust([&] { return _nfs4_acl_to_text_np(acl, nullptr, options); },
		    [&](char *text, bool failed, int err) {
			    // A failed name look-up falls back to the number.
			    if (text == nullptr) {
				    EXPECT_TRUE(failed);
				    EXPECT_EQ(err, ENOMEM);
			    } else if (!failed) {
				    EXPECT_EQ(text, expect);
			    }
			    free(text);
		    });
	}
	nfs4_acl_free(acl);
}

TEST(OutOfMemory, BuildJsonDocument)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	// Verbose documents hold no summary words, whose failure ends the
	// process (below).
	for (int options : {FMT_VERBOSE, FMT_VERBOSE | FMT_NUMERIC}) {
		exhaust([&] { return acl_to_json(acl, options); },
		    [](json_t *doc, bool failed, int err) {
			    if (doc == nullptr) {
				    EXPECT_TRUE(failed);
				    EXPECT_EQ(err, ENOMEM);
			    }
			    json_decref(doc);
		    });
	}
	nfs4_acl_free(acl);
}

TEST(OutOfMemoryDeathTest, SummaryWordEndsTheProcess)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	EXPECT_EXIT(
	    {
		    for (long k = 1;; k++) {
			    failing_alloc::arm(k);
			    json_t *doc = acl_to_json(acl, 0);
			    bool failed = failing_alloc::disarm();
			    json_decref(doc);
			    if (!failed)
				    exit(0);
		    }
	    },
	    testing::ExitedWithCode(71), "json_string\\(\\) failed for FULL_CONTROL");
	nfs4_acl_free(acl);
}

std::vector<std::string>
lines_of(const nfs4_acl *acl)
{
	std::vector<std::string> out;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		char line[1024];
		format_entry(line, sizeof(line), ace, FMT_NUMERIC | FMT_APPEND_ID);
		out.push_back(line);
	}
	return out;
}

TEST(OutOfMemory, ParseEntryText)
{
	for (const char *text : {"owner@:rwx:allow",
	         "user:alice:read_data/write_data:file_inherit:allow",
	         "g:developers:full_set:fd:deny"}) {
		long k = 0;
		exhaust(
		    [&] {
			    k++;
			    char copy[128]; // no allocation while armed
			    strlcpy(copy, text, sizeof(copy));
			    return nfs4_ace_from_text(1, copy);
		    },
		    [&](nfs4_ace *ace, bool failed, int err) {
			    if (failed) {
				    EXPECT_EQ(ace, nullptr) << text;
				    // Only the entry itself fails as ENOMEM; every
				    // later failure is a failed parse.
				    EXPECT_EQ(err, k == 1 ? ENOMEM : EINVAL) << text;
			    } else {
				    EXPECT_NE(ace, nullptr) << text;
			    }
			    free(ace);
		    });
	}
}

TEST(OutOfMemory, AddEntryText)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	const std::vector<std::string> before = lines_of(acl);
	const uint32_t index = 1;
	exhaust(
	    [&] {
		    char copy[] = "group:developers:rwx:fd:allow";
		    return nfs4_acl_add_text(acl, copy, &index);
	    },
	    [&](int r, bool failed, int err) {
		    if (failed) {
			    EXPECT_EQ(r, -1);
			    EXPECT_TRUE(err == ENOMEM || err == EINVAL) << err;
			    EXPECT_EQ(lines_of(acl), before);
		    } else {
			    EXPECT_EQ(r, 0);
			    EXPECT_EQ(acl->naces, before.size() + 1);
		    }
	    });
	nfs4_acl_free(acl);
}

TEST(OutOfMemory, InheritAndMakeTrivial)
{
	nfs4_acl *parent = sample_acl();
	ASSERT_NE(parent, nullptr);
	for (int is_dir : {0, 1}) {
		exhaust(
		    [&] {
			    nfs4_acl *target = nfs4_acl_new(is_dir);
			    bool ok = target != nullptr &&
				calculate_inherited_acl(parent, target, 0527, false,
				    is_dir);
			    return std::pair{target, ok};
		    },
		    [](std::pair<nfs4_acl *, bool> r, bool failed, int err) {
			    if (failed) {
				    EXPECT_FALSE(r.second);
				    EXPECT_EQ(err, ENOMEM);
			    } else {
				    EXPECT_TRUE(r.second);
			    }
			    nfs4_acl_free(r.first);
		    });
	}
	exhaust([&] { return nfs4_acl_make_trivial(parent); },
	    acl_or_enomem(3));
	nfs4_acl_free(parent);
}

TEST(OutOfMemory, PackStoredValue)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	const bytes expect = sample_value();
	exhaust(
	    [&] {
		    void *buf = reinterpret_cast<void *>(0x1);
		    size_t len = 0;
		    int r = acl_nfs4_xattr_pack(acl, &buf, &len);
		    return std::tuple{r, buf, len};
	    },
	    [&](std::tuple<int, void *, size_t> t, bool failed, int err) {
		    auto [r, buf, len] = t;
		    if (failed) {
			    EXPECT_EQ(r, -1);
			    EXPECT_EQ(err, ENOMEM);
			    EXPECT_EQ(buf, reinterpret_cast<void *>(0x1));
		    } else {
			    ASSERT_EQ(r, 0);
			    const auto *p = static_cast<unsigned char *>(buf);
			    EXPECT_EQ(bytes(p, p + len), expect);
			    free(buf);
		    }
	    });
	nfs4_acl_free(acl);
}

// Needs a file on a mounted nfs4aclfs holding sample_value(); the
// end-to-end suite runs this test with the path in V4ACL_OOM_FILE.
TEST(OutOfMemoryOnMount, GetFile)
{
	const char *path = getenv("V4ACL_OOM_FILE");
	ASSERT_NE(path, nullptr) << "set V4ACL_OOM_FILE";
	exhaust([&] { return acl_nfs4_get_file(path); },
	    [](nfs4_acl *acl, bool failed, int err) {
		    std::string messages = testing::internal::GetCapturedStderr();
		    if (failed) {
			    EXPECT_EQ(acl, nullptr);
			    EXPECT_EQ(err, ENOMEM);
			    EXPECT_EQ(messages,
				warning("acl_nfs4_xattr_load() failed"));
		    } else {
			    ASSERT_NE(acl, nullptr) << messages;
			    EXPECT_EQ(acl->naces, 4u);
			    EXPECT_EQ(messages, "");
		    }
		    nfs4_acl_free(acl);
	    },
	    [] { testing::internal::CaptureStderr(); });
}

} // namespace
