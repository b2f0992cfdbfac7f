/* SPDX-License-Identifier: BSD-2-Clause */
// acl_nfs4_get_valueat where /proc is not mounted: an O_PATH descriptor
// cannot read the attribute, so the file is opened again, for reading, as
// the same kind of file; what cannot be opened so is not read.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "v4acl.h"
#include "valueat_support.h"

// The library asks whether /proc/self/fd is there: in this program it is
// not.
extern "C" int
access(const char *path, int mode) noexcept
{
	if (strncmp(path, "/proc/", 6) == 0) {
		errno = ENOENT;
		return -1;
	}
	return static_cast<int>(syscall(SYS_access, path, mode));
}

namespace {

TEST_F(ValueAt, WithoutProc)
{
	close(open(at("file").c_str(), O_CREAT | O_WRONLY, 0600));
	ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
	ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
	ASSERT_EQ(symlink("file", at("link").c_str()), 0);
	give("file", "file's");
	give("dir", "dir's");
	give("fifo", "fifo's");

	struct Case {
		const char *name;
		int flags;
		Outcome expect;
		std::vector<std::string> calls;
	} cases[] = {
	    {"file", AT_SYMLINK_NOFOLLOW, {0, 0, "file's", S_IFREG}, {"fd"}},
	    {"dir", AT_SYMLINK_NOFOLLOW, {0, 0, "dir's", S_IFDIR}, {"fd"}},
	    {"link", AT_SYMLINK_NOFOLLOW, {-1, ELOOP, "", S_IFLNK}, {}},
	    {"link", 0, {0, 0, "file's", S_IFREG}, {"fd"}},
	    // Opening a FIFO or a device for reading could have effects.
	    {"fifo", AT_SYMLINK_NOFOLLOW, {-1, EBADF, "", S_IFIFO}, {}},
	};
	for (const Case &c : cases) {
		store.calls.clear();
		Outcome o = call(dirfd, c.name, c.flags);
		EXPECT_EQ(o.result, c.expect.result) << c.name;
		EXPECT_EQ(o.err, c.expect.err)
		    << c.name << ": " << strerror(o.err);
		EXPECT_EQ(o.value, c.expect.value) << c.name;
		EXPECT_EQ(o.type, c.expect.type) << c.name;
		EXPECT_EQ(store.calls, c.calls) << c.name;
	}

	// A descriptor of the caller's: a directory opens again through it,
	// a regular file opened as a path has no name to open it by.
	int d = openat(dirfd, "dir", O_PATH | O_CLOEXEC);
	int f = openat(dirfd, "file", O_PATH | O_CLOEXEC);
	ASSERT_GE(d, 0);
	ASSERT_GE(f, 0);
	EXPECT_EQ(call(d, "", AT_EMPTY_PATH).value, "dir's");
	EXPECT_EQ(call(f, "", AT_EMPTY_PATH).err, EBADF);
	close(d);
	close(f);
}

} // namespace
