/* SPDX-License-Identifier: BSD-2-Clause */
// The stored value: size rules, record mapping and the reader's messages.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// An explicit count makes the head disagree with the records behind it, such as 2 over a single
// record. The default leaves the count to stored_value.
bytes
value(uint32_t acl_flags, const std::vector<record> &records, long count = -1)
{
	return stored_value(acl_flags, records, count);
}

// The fields are type, flags, who_flags, mask and id. With bit 0 of who_flags set, the id picks a
// special principal: 1, 2 or 3; the cases below show 0 and 4 refused.
const record everyone_read{0, 0, 1, 0x1, 3};

// The standard error text is compared whole, so an empty string means that the loader must stay
// silent, also when it refuses the value.
struct LoadCase {
	const char *name;
	bytes data;
	int is_dir;
	int err; // 0: loads
	const char *stderr_text;
};

class Load : public testing::TestWithParam<LoadCase> {};

TEST_P(Load, SizeRulesAndRecords)
{
	const LoadCase &c = GetParam();
	testing::internal::CaptureStderr();
	errno = 0;
	nfs4_acl *acl = acl_nfs4_xattr_load(c.data.data(),
	    static_cast<uint32_t>(c.data.size()), c.is_dir);
	// Saved at once, because reading back the captured output and the checks themselves may change
	// errno.
	int err = errno;
	EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
	if (c.err == 0) {
		ASSERT_NE(acl, nullptr);
		// The value is a head of 8 bytes and 20 for each record: 48 bytes give (48 - 8) / 20 = 2
		// entries.
		EXPECT_EQ(acl->naces, (c.data.size() - 8) / 20);
		EXPECT_EQ(acl->is_dir, c.is_dir);
	} else {
		EXPECT_EQ(acl, nullptr);
		EXPECT_EQ(err, c.err);
	}
	nfs4_acl_free(acl);
}

// The size is 8 + 20 * n bytes, so 128 records make 2568, the largest value that loads.
bytes
records_of(size_t n)
{
	return value(0, std::vector<record>(n, everyone_read));
}

// Works on its own copy: a smaller size cuts the last record short, a larger one adds zero bytes
// after it.
bytes
resized(bytes b, size_t size)
{
	b.resize(size);
	return b;
}

// The upper limit comes before the step rule: 2569 bytes is no whole number of records, yet it
// gives E2BIG in silence rather than the size message. A count above the records present gives
// ENOMEM, one below them EINVAL.
INSTANTIATE_TEST_SUITE_P(Values, Load,
    testing::Values(LoadCase{"empty", {}, 0, EINVAL,
                        "xattr size: 0 is invalid\n"},
        LoadCase{"head_only", value(0, {}), 0, EINVAL,
            "xattr size: 8 is invalid\n"},
        LoadCase{"size27", resized(records_of(1), 27), 0, EINVAL,
            "xattr size: 27 is invalid\n"},
        LoadCase{"size29", resized(records_of(1), 29), 0, EINVAL,
            "xattr size: 29 is invalid\n"},
        LoadCase{"size38", resized(records_of(2), 38), 0, EINVAL,
            "xattr size: 38 is invalid\n"},
        LoadCase{"one", records_of(1), 0, 0, ""},
        LoadCase{"two", records_of(2), 0, 0, ""},
        LoadCase{"max", records_of(128), 0, 0, ""},
        LoadCase{"over_max", resized(records_of(128), 2569), 0, E2BIG, ""},
        LoadCase{"far_over_max", records_of(200), 0, E2BIG, ""},
        LoadCase{"count_too_large", value(0, {everyone_read}, 2), 0, ENOMEM,
            ""},
        LoadCase{"count_huge", value(0, {everyone_read}, 0xFFFFFFFF), 0, ENOMEM,
            ""},
        LoadCase{"count_zero", value(0, {everyone_read}, 0), 0, EINVAL, ""},
        LoadCase{"count_short", value(0, {everyone_read, everyone_read}, 1), 0,
            EINVAL, ""},
        LoadCase{"special_zero", value(0, {{0, 0, 1, 1, 0}}), 0, EINVAL,
            "Unknown id: 0x00000000\n"},
        LoadCase{"special_four", value(0, {everyone_read, {0, 0, 1, 1, 4}}), 0,
            EINVAL, "Unknown id: 0x00000004\n"},
        LoadCase{"inherit_on_file", value(0, {{0, 0x8, 1, 1, 1}}), 0, EINVAL,
            ""},
        LoadCase{"inherit_on_dir", value(0, {{0, 0xF, 1, 1, 1}}), 1, 0, ""},
        LoadCase{"type_above_three", value(0, {{4, 0, 1, 1, 1}}), 0, 0, ""}),
    [](const testing::TestParamInfo<LoadCase> &info) {
	    // GoogleTest takes only letters, digits and underscores here, and the names must be unique
	    // within the suite.
	    return std::string(info.param.name);
    });

TEST(Load, MapsRecordsInStoredOrder)
{
	bytes data = value(0x10005,
	    {
	        {0, 0, 1, 0xFFFFFFFF, 1}, // owner@, extra mask bits dropped
	        {1, 0x40, 1, 0x2, 2},     // group@
	        {2, 0x30, 2, 0x4, 1000},  // who_flags without bit 0: named
	        {3, 0x40, 0, 0x8, 0xFFFFFFFE}, // named group, id read as signed
	    });
	nfs4_acl *acl = acl_nfs4_xattr_load(data.data(), data.size(), 0);
	ASSERT_NE(acl, nullptr);
	EXPECT_EQ(acl->acl_flags, 0x10005u);
	// Special principals come out with id -1 and their own tag. The first mask, 0xFFFFFFFF, is cut
	// to 0x1F01FF, and 0xFFFFFFFE becomes -2.
	struct {
		uint32_t type, tag;
		int32_t id;
		uint32_t flags, mask;
	} expect[] = {
	    {0, ACE_TAG_OWNER, -1, 0, 0x1F01FF},
	    {1, ACE_TAG_GROUP, -1, 0x40, 0x2},
	    {2, ACE_TAG_ID, 1000, 0x30, 0x4},
	    {3, ACE_TAG_ID, -2, 0x40, 0x8},
	};
	size_t i = 0;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace), i++) {
		// Stops the test before a surplus entry reads past the end of expect; the check after the
		// loop catches a missing one.
		ASSERT_LT(i, 4u);
		EXPECT_EQ(ace->type, expect[i].type);
		EXPECT_EQ(ace->tag, expect[i].tag);
		EXPECT_EQ(ace->id, expect[i].id);
		EXPECT_EQ(ace->flags, expect[i].flags);
		EXPECT_EQ(ace->access_mask, expect[i].mask);
	}
	EXPECT_EQ(i, 4u);
	nfs4_acl_free(acl);
}

TEST(Reader, FromXattrTakesTheDirectoryFlagFromStat)
{
	// Inherit flags are valid on a directory and refused on a file, so whether these bytes load
	// tells which kind the reader took the path for.
	bytes data = value(0, {{0, 0x3, 1, 1, 1}});
	nfs4_acl *acl = acl_nfs4_from_xattr("/", -1, data.data(), data.size());
	ASSERT_NE(acl, nullptr);
	EXPECT_EQ(acl->is_dir, 1);
	nfs4_acl_free(acl);

	// mkstemp writes the final name into this array, so it cannot be a pointer to a literal. The
	// file it makes is a regular one, and the load must fail.
	char tmpl[] = "/tmp/v4acl-reader-XXXXXX";
	int fd = mkstemp(tmpl);
	ASSERT_GE(fd, 0);
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(acl_nfs4_from_xattr(tmpl, -1, data.data(), data.size()),
	    nullptr);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("acl_nfs4_xattr_load() failed"));

	// The same bytes through the descriptor form.
	testing::internal::CaptureStderr();
	// A null path makes the reader use the descriptor, so the file has to stay open until here.
	EXPECT_EQ(acl_nfs4_from_xattr(nullptr, fd, data.data(), data.size()),
	    nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("acl_nfs4_xattr_load() failed"));
	close(fd);
	unlink(tmpl);
}

TEST(Reader, FailuresAndTheirMessages)
{
	bytes data = records_of(1);
	struct Case {
		const char *what;
		std::string expect;
		int err;
		// A plain function pointer: the lambdas capture nothing and get the stored bytes as their
		// argument.
		nfs4_acl *(*run)(const bytes &);
	} cases[] = {
	    {"null path", "", EINVAL,
	        [](const bytes &) { return acl_nfs4_get_file(nullptr); }},
	    {"missing file", warning("Failed to get NFSv4 ACL"), ENOENT,
	        [](const bytes &) {
		        return acl_nfs4_get_file("/nonexistent/v4acl");
	        }},
	    {"descriptor -1", "namespace: system.nfs4_acl_xdr\n", EINVAL,
	        [](const bytes &) { return acl_nfs4_get_fd(-1); }},
	    {"bad descriptor",
	        "namespace: system.nfs4_acl_xdr\n" +
	            warning("Failed to get NFSv4 ACL"),
	        EBADF, [](const bytes &) { return acl_nfs4_get_fd(999); }},
	    {"stat fails", warning("/nonexistent/v4acl: stat() failed"), ENOENT,
	        [](const bytes &d) {
		        return acl_nfs4_from_xattr("/nonexistent/v4acl", -1,
		            d.data(), d.size());
	        }},
	    {"fstat fails", warning("fstat() failed"), EBADF,
	        [](const bytes &d) {
		        return acl_nfs4_from_xattr(nullptr, 999, d.data(),
		            d.size());
	        }},
	};
	for (const Case &c : cases) {
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(c.run(data), nullptr) << c.what;
		// errno is compared before the captured text is fetched, which does input and output of
		// its own.
		EXPECT_EQ(errno, c.err) << c.what;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expect)
		    << c.what;
	}
	errno = 0;
	// Kept out of the table because this call returns -1 on failure, not a null pointer.
	EXPECT_EQ(acl_nfs4_read_xattr(nullptr, -1, nullptr, 0), -1);
	EXPECT_EQ(errno, EINVAL);
}

} // namespace
