/* SPDX-License-Identifier: BSD-2-Clause */
// Every allocation of an operation fails in turn: each failing run must
// report exhausted memory as documented, leave nothing half-made behind
// and leak nothing (the sanitized build checks the last with LeakSanitizer).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <bsd/string.h>

#include <new>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "json_writer.h"
#include "output_buffer.h"
#include "restore_json.h"
#include "restore_report.h"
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
// no allocation failed, and returns how many runs failed one;
// judge(result, failed, errno) checks every run and releases the result;
// before() runs ahead of each run, unarmed.
template <class Op, class Judge, class Before = void (*)()>
long
fail_each_allocation(
    Op op, Judge judge, Before before = [] {})
{
	for (long k = 1; k < 100000; k++) {
		before();
		failing_alloc::arm(k);
		errno = 0;
		auto result = op();
		int err = errno;
		bool failed = failing_alloc::disarm();
		judge(result, failed, err);
		if (!failed)
			return k - 1;
	}
	ADD_FAILURE() << "the operation never ran without a failed allocation";
	return 0;
}

// fail_each_allocation for an operation that allocates.
template <class Op, class Judge, class Before = void (*)()>
void
exhaust(
    Op op, Judge judge, Before before = [] {})
{
	// A first run that fails nothing means the allocator is not in place.
	EXPECT_GT(fail_each_allocation(op, judge, before), 0)
	    << "no allocation was made to fail";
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
		exhaust(
		    [&] { return _nfs4_acl_to_text_np(acl, nullptr, options); },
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

// A name source that allocates nothing: every run that succeeds gives
// the same text.
const char *
fixed_names(void *, uint32_t id, bool group)
{
	if (!group && id == 1000)
		return "alice";
	if (group && id == 1010)
		return "developers";
	return nullptr;
}

// The command's buffer holding n bytes of what it wrote before, in a block
// of the size it would have grown to: the appends that follow grow it at
// different points as n goes up.
void
refill(output_buffer &out, const std::string &before, size_t n)
{
	free(out.data);
	out.data = nullptr;
	out.len = out.cap = 0;
	// Nothing to append leaves the buffer without a block.
	if (n > 0) {
		ASSERT_TRUE(out.append(std::string_view(before).substr(0, n)));
	}
}

// What a buffer holds before the report goes after it: more than a block.
std::string
earlier_output()
{
	std::string out;
	for (int i = 0; out.size() < 5000; i++)
		out +=
		    "# line " + std::to_string(i) + " of an earlier report\n";
	return out;
}

TEST(OutOfMemory, WriteJsonReport)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	struct stat st = {};
	st.st_uid = 1000;
	st.st_gid = 1010;
	const std::string path =
	    "dir/\"quoted\"\\\t" + std::string(200, 'x') + "\xc3\xa9\n";
	const std::string before = earlier_output();
	std::set<json_step> failed_steps;
	for (int options :
	    {0, FMT_NUMERIC, FMT_VERBOSE, FMT_VERBOSE | FMT_NUMERIC}) {
		std::string expect;
		{
			output_buffer out;
			ASSERT_EQ(json_write_report(out, acl, 1, st,
			              path.c_str(), options, fixed_names),
			    json_step::done);
			expect = out.view();
		}
		output_buffer out;
		for (size_t n = 0; n <= before.size() && !HasFailure(); n++) {
			SCOPED_TRACE("options " + std::to_string(options) +
			    ", " + std::to_string(n) + " bytes before");
			const std::string_view kept =
			    std::string_view(before).substr(0, n);
			fail_each_allocation(
			    [&] {
				    return json_write_report(out, acl, 1, st,
				        path.c_str(), options, fixed_names);
			    },
			    [&](json_step step, bool failed, int err) {
				    // Growing the buffer is all it allocates.
				    EXPECT_EQ(step != json_step::done, failed);
				    if (step == json_step::done) {
					    EXPECT_EQ(out.view(),
					        std::string(kept) + expect);
					    return;
				    }
				    failed_steps.insert(step);
				    if (step == json_step::build) {
					    EXPECT_EQ(err, ENOMEM);
				    }
				    EXPECT_EQ(out.view(), kept);
			    },
			    [&] { refill(out, before, n); });
		}
	}
	// Runs failed among the entries and after them, with most of the
	// document written.
	EXPECT_TRUE(failed_steps.count(json_step::build));
	EXPECT_TRUE(failed_steps.count(json_step::path));
	nfs4_acl_free(acl);
}

TEST(OutOfMemory, AppendText)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	const std::string before = earlier_output();
	for (int options = 0; options < 8; options++) {
		std::string expect;
		{
			output_buffer out;
			ASSERT_EQ(nfs4_acl_append_text(acl, options,
			              fixed_names, nullptr, &out.data, &out.cap,
			              &out.len),
			    0);
			expect = out.view();
		}
		output_buffer out;
		for (size_t n = 0; n <= before.size() && !HasFailure(); n++) {
			SCOPED_TRACE("options " + std::to_string(options) +
			    ", " + std::to_string(n) + " bytes before");
			const std::string_view kept =
			    std::string_view(before).substr(0, n);
			fail_each_allocation(
			    [&] {
				    return nfs4_acl_append_text(acl, options,
				        fixed_names, nullptr, &out.data,
				        &out.cap, &out.len);
			    },
			    [&](int r, bool failed, int err) {
				    EXPECT_EQ(r != 0, failed);
				    if (r == 0) {
					    EXPECT_EQ(out.view(),
					        std::string(kept) + expect);
					    EXPECT_EQ(out.data[out.len], '\0');
					    return;
				    }
				    EXPECT_EQ(r, -1);
				    EXPECT_EQ(err, ENOMEM);
				    EXPECT_EQ(out.view(), kept);
			    },
			    [&] { refill(out, before, n); });
		}
	}
	nfs4_acl_free(acl);
}

struct restore_run {
	bool ok = false;
	bool threw = false;
	std::vector<restore_item> items;
};

// The reader either gives what it gives with memory to spare or refuses
// the report with a message naming its line.  Its strings and lists come
// from operator new, which throws std::bad_alloc when this malloc fails
// (in the plain build: the sanitizer's operator new does not come here);
// the command does not catch it, but nothing may leak on the way out.
void
exhaust_restore_reader(const std::string &report,
    bool (*reader)(std::string_view, const char *,
        std::vector<restore_item> &) = read_restore_report,
    bool refuses = true)
{
	std::vector<restore_item> expect;
	testing::internal::CaptureStderr();
	ASSERT_TRUE(read_restore_report(report, "report", expect))
	    << testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStderr();
	ASSERT_GE(expect.size(), 2u);
	long refused = 0;
	exhaust(
	    [&] {
		    restore_run run;
		    try {
			    run.ok = reader(report, "report", run.items);
		    } catch (const std::bad_alloc &) {
			    run.threw = true;
		    }
		    return run;
	    },
	    [&](const restore_run &run, bool failed, int) {
		    const std::string messages =
		        testing::internal::GetCapturedStderr();
		    if (run.ok) {
			    EXPECT_EQ(messages, "");
			    ASSERT_EQ(run.items.size(), expect.size());
			    for (size_t i = 0; i < expect.size(); i++) {
				    EXPECT_EQ(run.items[i].path,
				        expect[i].path);
				    EXPECT_EQ(run.items[i].value,
				        expect[i].value);
			    }
			    return;
		    }
		    EXPECT_TRUE(failed);
		    if (run.threw)
			    return;
		    refused++;
		    // The reader's message, after the library's of a failed
		    // entry (a path may hold a newline).
		    const std::string prefix =
		        std::string(program_invocation_short_name) +
		        ": report: line ";
		    EXPECT_TRUE(messages.starts_with(prefix) ||
		        messages.find("\n" + prefix) != std::string::npos)
		        << messages;
		    EXPECT_TRUE(messages.ends_with("\n")) << messages;
	    },
	    [] { testing::internal::CaptureStderr(); });
	if (refuses) {
		EXPECT_GT(refused, 0);
	}
}

TEST(OutOfMemory, ReadTextRestoreReport)
{
	exhaust_restore_reader(
	    "# File: dir/a\n# owner: 1000\n# group: 1010\n# mode: 0o40755\n"
	    "# trivial_acl: true\n# ACL flags: auto-inherit,protected\n"
	    "            owner@:rwx-----------:fd-----:allow\n"
	    "         user:1000:rw------------:-------:allow\n"
	    "        group:1010:r-------------:fdi----:deny\n"
	    "\n"
	    "# File: a file with a long name, longer than a short string\n"
	    "# owner: 0\n# group: 0\n# mode: 0o100644\n# trivial_acl: false\n"
	    "# ACL flags: none\n"
	    "         everyone@:read_data/execute::audit\n");
}

TEST(OutOfMemory, ReadJsonRestoreReport)
{
	nfs4_acl *acl = sample_acl();
	ASSERT_NE(acl, nullptr);
	struct stat st = {};
	output_buffer report;
	for (const char *path : {"dir/a", "a file with a long \"name\"\n"}) {
		ASSERT_EQ(json_write_report(report, acl, 0, st, path, 0,
		              fixed_names),
		    json_step::done);
		ASSERT_TRUE(report.append("\n"));
	}
	nfs4_acl_free(acl);
	// The jansson reader refuses with a message.  The fast one leaves a
	// report it lacks memory for to jansson, which then has enough: the
	// whole reader gives the report (or throws), refusing none.
	exhaust_restore_reader(std::string(report.view()), read_json_jansson);
	exhaust_restore_reader(std::string(report.view()), read_restore_report,
	    false);
}

std::vector<std::string>
lines_of(const nfs4_acl *acl)
{
	std::vector<std::string> out;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		char line[1024];
		format_entry(line, sizeof(line), ace,
		    FMT_NUMERIC | FMT_APPEND_ID);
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
				    EXPECT_EQ(err, k == 1 ? ENOMEM : EINVAL)
				        << text;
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
			        calculate_inherited_acl(parent, target, 0527,
			            false, is_dir);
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
		    std::string messages =
		        testing::internal::GetCapturedStderr();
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
