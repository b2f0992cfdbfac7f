/* SPDX-License-Identifier: BSD-2-Clause */
// A stored value without decoding it: its flag word, whether it holds an
// ACL's encoding, and reading it whole (acl_nfs4_get_value).
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

/*
 * The attribute as this test's getxattr and fgetxattr serve it while on is
 * set (the library is linked into the test, so its calls come here); off,
 * they are the system's.  A value grows by grow_by bytes after each of the
 * first grows size queries, as one rewritten meanwhile would.
 */
struct fake_attribute {
	// Set just around the call under test, so that other reads of attributes in the program still
	// reach the system.
	bool on = false;
	std::string value;
	// The errno value with which a read into a buffer fails; 0 lets it go on to the size check.
	int read_err = 0;
	// The same for a size query, kept apart so that a file can change between the failed read and
	// the query.
	int query_err = 0;
	size_t grow_by = 0;
	int grows = 0;
	std::vector<std::string> calls;

	// Answers as the system call would: size 0 asks for the length, and a buffer that is too small
	// gives ERANGE. The call is noted first, so failed calls are in the list as well.
	ssize_t get(const std::string &who, const char *name, void *buf,
	    size_t size)
	{
		calls.push_back(who + " " + std::to_string(size));
		EXPECT_STREQ(name, NFS4_ACL_XATTR);
		if (size == 0) {
			if (query_err != 0) {
				errno = query_err;
				return -1;
			}
			// The length is taken before the value grows, so the answer is already out of date
			// when the caller uses it: 3000 is told, the value becomes 3010, and a read of 3001
			// bytes fails with ERANGE.
			ssize_t len = static_cast<ssize_t>(value.size());
			if (grows > 0) {
				grows--;
				value.append(grow_by, 'g');
			}
			return len;
		}
		if (read_err != 0) {
			errno = read_err;
			return -1;
		}
		if (value.size() > size) {
			errno = ERANGE;
			return -1;
		}
		memcpy(buf, value.data(), value.size());
		return static_cast<ssize_t>(value.size());
	}
};

// Shared by the two functions below and the tests; what one case leaves in it stays until it is
// assigned anew.
fake_attribute fake;

} // namespace

// Has the C library's name and signature, so the linker binds the library's calls to it. When off
// it must go through syscall(), since a call of getxattr would come back here.
extern "C" ssize_t
getxattr(const char *path, const char *name, void *value, size_t size) noexcept
{
	if (!fake.on)
		return syscall(SYS_getxattr, path, name, value, size);
	return fake.get(std::string("path ") + path, name, value, size);
}

// As for getxattr; the "fd" in the noted call tells a read by descriptor from one by path.
extern "C" ssize_t
fgetxattr(int fd, const char *name, void *value, size_t size) noexcept
{
	if (!fake.on)
		return syscall(SYS_fgetxattr, fd, name, value, size);
	return fake.get("fd " + std::to_string(fd), name, value, size);
}

namespace {

// The word is the first four bytes, highest byte first: 00 01 00 03 is 0x10003. Fewer than four
// bytes fail, and what follows them is not judged, as the row of five bytes shows.
TEST(XattrFlags, FirstWordOfTheValue)
{
	struct Case {
		bytes value;
		int result;
		uint32_t flags;
	} cases[] = {
	    {{}, -1, 0},
	    {{0x00}, -1, 0},
	    {{0x00, 0x01, 0x00}, -1, 0},
	    {{0x00, 0x01, 0x00, 0x03}, 0, 0x10003},
	    {{0x80, 0x00, 0x00, 0x01, 0xFF}, 0, 0x80000001},
	    {stored_value(0x10007, {{0, 0, 1, 7, 1}}), 0, 0x10007},
	    {stored_value(0, {{0, 0, 1, 7, 1}}), 0, 0},
	};
	for (const Case &c : cases) {
		// Not a result of any row, so the check in the failing branch shows that flags was left
		// alone.
		uint32_t flags = 0xDEADBEEF;
		errno = 0;
		EXPECT_EQ(nfs4_xattr_flags(c.value.data(), c.value.size(),
		              &flags),
		    c.result)
		    << c.value.size();
		if (c.result == 0) {
			EXPECT_EQ(flags, c.flags);
		} else {
			EXPECT_EQ(errno, EINVAL);
			EXPECT_EQ(flags, 0xDEADBEEF);
		}
	}
	uint32_t flags;
	errno = 0;
	// A null value fails even though the length given would be enough for the word.
	EXPECT_EQ(nfs4_xattr_flags(nullptr, 8, &flags), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST(XattrHolds, EntriesAndFlagWord)
{
	// owner@ allow rwx and user 1010 deny r, stored with flags 0x10001.
	AclPtr acl = make_acl(0,
	    {{ALLOW, OWNER, -1, 0, 0x23}, {DENY, NAMED, 1010, 0, 1}});
	// Set by hand, since make_acl is given entries alone; the flag word counts only where
	// with_flags is true.
	acl->acl_flags = 0x10001;
	// The same two entries as a record holds them: the mask stands before the id, and the third
	// member is 1 for owner@ and 0 for the user 1010.
	const std::vector<record> recs = {{0, 0, 1, 0x23, 1},
	    {1, 0, 0, 1, 1010}};
	const bytes same = stored_value(0x10001, recs);
	bytes trailing = same;
	trailing.push_back(0);
	bytes cut = same;
	cut.pop_back();
	// Two results for each value. With flags 0x2 and the same entries it is 1 without the flag
	// word and 0 with it; a difference in the entries or the length gives 0 both ways.
	struct Case {
		const char *what;
		bytes value;
		int entries; // with_flags false
		int whole;   // with_flags true
	} cases[] = {
	    {"the same value", same, 1, 1},
	    {"other flags", stored_value(0x2, recs), 1, 0},
	    {"no trivial bit", stored_value(0x1, recs), 1, 0},
	    {"another mask",
	        stored_value(0x10001, {recs[0], {1, 0, 0, 3, 1010}}), 0, 0},
	    {"another id", stored_value(0x10001, {recs[0], {1, 0, 0, 1, 1011}}),
	        0, 0},
	    {"entries swapped", stored_value(0x10001, {recs[1], recs[0]}), 0,
	        0},
	    {"one entry fewer", stored_value(0x10001, {recs[0]}), 0, 0},
	    {"one entry more",
	        stored_value(0x10001, {recs[0], recs[1], recs[1]}), 0, 0},
	    {"a trailing byte", trailing, 0, 0},
	    {"the last byte cut", cut, 0, 0},
	    {"another count word", stored_value(0x10001, recs, 3), 0, 0},
	    {"the flag word alone", bytes(same.begin(), same.begin() + 4), 0,
	        0},
	    {"three bytes", bytes(same.begin(), same.begin() + 3), 0, 0},
	    {"empty", {}, 0, 0},
	};
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(nfs4_xattr_holds(c.value.data(), c.value.size(),
		              acl.get(), false),
		    c.entries)
		    << c.what;
		EXPECT_EQ(nfs4_xattr_holds(c.value.data(), c.value.size(),
		              acl.get(), true),
		    c.whole)
		    << c.what;
		// A value that does not match, even a cut one, is an answer and not a failure, so errno
		// must still be 0 after both calls.
		EXPECT_EQ(errno, 0) << c.what;
	}
	// Null with length 0 is an empty value, which holds no ACL: the result is 0, not -1.
	EXPECT_EQ(nfs4_xattr_holds(nullptr, 0, acl.get(), false), 0);
}

TEST(XattrHolds, AnAclThatCannotBeEncodedFails)
{
	const bytes value = stored_value(0, {{0, 0, 1, 0x23, 1}});
	AclPtr empty(nfs4_acl_new(0));
	// Made as a directory's ACL, so that the inheritance flags 0x3 fit; clearing is_dir then
	// leaves an ACL that cannot be encoded.
	AclPtr inherits = make_acl(1, {{ALLOW, OWNER, -1, 0x3, 0x23}});
	inherits->is_dir = 0;
	struct Case {
		const char *what;
		const nfs4_acl *acl;
		// Apart from the value's own size, so that two bytes can be offered: the ACL's failure is
		// still reported, though so short a value could not match.
		size_t len;
		int err;
	} cases[] = {
	    {"no entries", empty.get(), value.size(), ENODATA},
	    {"no entries, short value", empty.get(), 2, ENODATA},
	    {"inheritance in a file's ACL", inherits.get(), value.size(),
	        EINVAL},
	    {"null ACL", nullptr, value.size(), EINVAL},
	};
	for (const Case &c : cases) {
		for (bool with_flags : {false, true}) {
			errno = 0;
			EXPECT_EQ(nfs4_xattr_holds(value.data(), c.len, c.acl,
			              with_flags),
			    -1)
			    << c.what;
			EXPECT_EQ(errno, c.err) << c.what;
		}
	}
	AclPtr acl = make_acl(0, {{ALLOW, OWNER, -1, 0, 0x23}});
	errno = 0;
	// Unlike null with length 0, null with a length that is not 0 is an error.
	EXPECT_EQ(nfs4_xattr_holds(nullptr, 4, acl.get(), false), -1);
	EXPECT_EQ(errno, EINVAL);
}

// One call of acl_nfs4_get_value on the fake attribute.
struct GetValueCase {
	// Also becomes the test's name, so the letters and digits in it must differ from row to row.
	const char *what;
	const char *path; // null: through descriptor 7
	size_t initial;   // bytes of the value
	// Bytes added after a size query, as long as grows is above 0.
	size_t grow_by;
	int grows;
	int read_err;
	int query_err;
	int result;
	int err;      // when result is -1
	size_t final; // bytes read, when result is 0
	// The calls expected, in order and with their buffer sizes, so that an extra or missing call
	// fails the test too.
	std::vector<std::string> calls;
};

// GoogleTest finds this by its name and argument type, and prints the words instead of the bytes
// of the struct.
void
PrintTo(const GetValueCase &c, std::ostream *os)
{
	*os << c.what;
}

class GetValueCalls : public testing::TestWithParam<GetValueCase> {};

TEST_P(GetValueCalls, AndResult)
{
	const GetValueCase &c = GetParam();
	// The previous case left its value, errors and calls in fake, so it starts afresh here.
	fake = fake_attribute();
	for (size_t i = 0; i < c.initial; i++)
		fake.value.push_back(static_cast<char>('a' + i % 26));
	fake.grow_by = c.grow_by;
	fake.grows = c.grows;
	fake.read_err = c.read_err;
	fake.query_err = c.query_err;

	void *value = nullptr;
	size_t len = 12345;
	testing::internal::CaptureStderr();
	fake.on = true;
	errno = 0;
	// Descriptor 7 is passed in all rows and used where path is null. It need not be open, as the
	// fake answers for it.
	int r = acl_nfs4_get_value(c.path, 7, &value, &len);
	int err = errno;
	fake.on = false;
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(fake.calls, c.calls);
	ASSERT_EQ(r, c.result);
	if (r != 0) {
		EXPECT_EQ(err, c.err);
		return;
	}
	// The caller owns the value. It is wrapped before the checks that may return early, so that it
	// is freed in any case.
	std::unique_ptr<void, FreeDeleter> owned(value);
	// Holds for the empty value too: success gives a pointer even when len is 0.
	ASSERT_NE(value, nullptr);
	ASSERT_EQ(len, c.final);
	// fake.value has grown by now, so this compares with the final bytes and not the initial ones.
	EXPECT_EQ(std::string(static_cast<char *>(value), len), fake.value);
}

// Sizes as the calls ask them: the largest valid value first.
const std::string P = "path /f ";
const std::string D = "fd 7 ";
// The size of the first read as text, to be joined to P or D.
const std::string FIRST = std::to_string(NFS4_XATTR_MAX_SIZE);
constexpr size_t MAX = NFS4_XATTR_MAX_SIZE;

// A value of 3000 bytes growing by 10 after each of the first n queries:
// 1 + n reads fail, then one succeeds if it is among the first eight.
std::vector<std::string>
growing_calls(int n, bool found)
{
	// For n = 1 and found the sizes are FIRST, 0, 3001, 0, 3011. The 3000 bytes must be more than
	// NFS4_XATTR_MAX_SIZE, or the first read would already succeed.
	std::vector<std::string> out = {P + FIRST};
	size_t len = 3000;
	for (int i = 0; i <= n; i++) {
		out.push_back(P + "0");
		// The read asks for one byte more than the length told, so a value that grew by a single
		// byte still fits.
		out.push_back(P + std::to_string(len + 1));
		if (i < n)
			len += 10;
	}
	// With n = 7 the eighth read has failed and one more size query follows, but no ninth read;
	// the last size is dropped from the list.
	if (!found)
		out.pop_back();
	return out;
}

// An errno other than ERANGE ends the call at once: the rows with ENODATA and EACCES from the read
// have no size query. A value of MAX + 1 bytes takes three calls, the last with room for MAX + 2.
INSTANTIATE_TEST_SUITE_P(Fake, GetValueCalls,
    testing::Values(GetValueCase{"valid value by path", "/f", 28, 0, 0, 0, 0, 0,
                        0, 28, {P + FIRST}},
        GetValueCase{"valid value by descriptor", nullptr, 48, 0, 0, 0, 0, 0, 0,
            48, {D + FIRST}},
        GetValueCase{"largest valid value", "/f", MAX, 0, 0, 0, 0, 0, 0, MAX,
            {P + FIRST}},
        GetValueCase{"empty value", "/f", 0, 0, 0, 0, 0, 0, 0, 0, {P + FIRST}},
        GetValueCase{"one byte too large", "/f", MAX + 1, 0, 0, 0, 0, 0, 0,
            MAX + 1, {P + FIRST, P + "0", P + std::to_string(MAX + 2)}},
        GetValueCase{"larger, by descriptor", nullptr, 5000, 0, 0, 0, 0, 0, 0,
            5000, {D + FIRST, D + "0", D + "5001"}},
        GetValueCase{"grown once", "/f", 3000, 10, 1, 0, 0, 0, 0, 3010,
            growing_calls(1, true)},
        GetValueCase{"grown six times: the eighth read", "/f", 3000, 10, 6, 0,
            0, 0, 0, 3060, growing_calls(6, true)},
        GetValueCase{"grown seven times: given up", "/f", 3000, 10, 7, 0, 0, -1,
            ERANGE, 0, growing_calls(7, false)},
        GetValueCase{"grown by one only", "/f", 3000, 1, 1, 0, 0, 0, 0, 3001,
            {P + FIRST, P + "0", P + "3001"}},
        GetValueCase{"no value", "/f", 0, 0, 0, ENODATA, 0, -1, ENODATA, 0,
            {P + FIRST}},
        GetValueCase{"refused", nullptr, 28, 0, 0, EACCES, 0, -1, EACCES, 0,
            {D + FIRST}},
        GetValueCase{"removed before the size query", "/f", 3000, 0, 0, 0,
            ENODATA, -1, ENODATA, 0, {P + FIRST, P + "0"}}),
    [](const testing::TestParamInfo<GetValueCase> &info) {
	    // GoogleTest takes letters, digits and underscores in such names, so blanks and
	    // punctuation are dropped: "no value" becomes "novalue".
	    std::string name;
	    for (const char *p = info.param.what; *p != '\0'; p++)
		    if (isalnum(static_cast<unsigned char>(*p)))
			    name += *p;
	    return name;
    });

TEST(GetValue, FailuresOfRealFiles)
{
	char tmpl[] = "/tmp/v4acl-value-XXXXXX";
	int fd = mkstemp(tmpl);
	ASSERT_GE(fd, 0);
	// What the system says of this file, without an NFSv4 ACL (a local
	// file system refuses the name, or has no value).
	char probe[NFS4_XATTR_MAX_SIZE];
	// Asked with syscall() and not through the library, so that the expected errno does not depend
	// on the code under test.
	errno = 0;
	ASSERT_EQ(syscall(SYS_getxattr, tmpl, NFS4_ACL_XATTR, probe,
	              sizeof(probe)),
	    -1);
	const int local = errno;
	EXPECT_TRUE(local == ENODATA || local == ENOTSUP) << strerror(local);

	struct Case {
		const char *what;
		const char *path;
		int fd;
		int err;
	} cases[] = {
	    {"a local file by path", tmpl, -1, local},
	    {"a local file by descriptor", nullptr, fd, local},
	    {"the path wins over the descriptor", "/nonexistent/v4acl", fd,
	        ENOENT},
	    {"a missing path", "/nonexistent/v4acl", -1, ENOENT},
	    {"descriptor -1", nullptr, -1, EBADF},
	    {"a closed descriptor", nullptr, 999, EBADF},
	};
	for (const Case &c : cases) {
		// Must still be null after the failure.
		void *value = nullptr;
		size_t len = 0;
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(acl_nfs4_get_value(c.path, c.fd, &value, &len), -1)
		    << c.what;
		EXPECT_EQ(errno, c.err) << c.what;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
		EXPECT_EQ(value, nullptr) << c.what;
	}
	size_t len;
	void *value;
	errno = 0;
	// The file exists, so EINVAL comes from the missing pointer; value and length must both be
	// asked for.
	EXPECT_EQ(acl_nfs4_get_value(tmpl, -1, nullptr, &len), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(acl_nfs4_get_value(tmpl, -1, &value, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	close(fd);
	unlink(tmpl);
}

} // namespace
