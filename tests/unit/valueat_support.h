/* SPDX-License-Identifier: BSD-2-Clause */
// The harness of the acl_nfs4_get_valueat tests.  The attribute as their
// getxattr and fgetxattr serve it (the library is linked into the test, so
// its calls come here): a value for each file, by device and inode, so
// that a value read shows which file it came from; a descriptor opened as
// a path refuses fgetxattr, as the system's does.  Then a scratch
// directory to make files in, and one call with what it gave.  Included
// by one source file of each test program.
#ifndef V4ACL_TEST_VALUEAT_SUPPORT_H
#define V4ACL_TEST_VALUEAT_SUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "v4acl.h"

namespace {

struct fake_store {
	std::map<std::pair<dev_t, ino_t>, std::string> values;
	std::vector<std::string> calls;

	ssize_t serve(const struct stat &st, void *buf, size_t size)
	{
		auto it = values.find({st.st_dev, st.st_ino});
		if (it == values.end()) {
			errno = ENODATA;
			return -1;
		}
		if (size == 0)
			return static_cast<ssize_t>(it->second.size());
		if (it->second.size() > size) {
			errno = ERANGE;
			return -1;
		}
		memcpy(buf, it->second.data(), it->second.size());
		return static_cast<ssize_t>(it->second.size());
	}
};

fake_store store;

bool
ours(const char *name)
{
	return strcmp(name, NFS4_ACL_XATTR) == 0;
}

} // namespace

extern "C" ssize_t
getxattr(const char *path, const char *name, void *value, size_t size) noexcept
{
	if (!ours(name))
		return syscall(SYS_getxattr, path, name, value, size);
	store.calls.push_back("path");
	struct stat st;
	if (stat(path, &st) != 0)
		return -1;
	return store.serve(st, value, size);
}

extern "C" ssize_t
fgetxattr(int fd, const char *name, void *value, size_t size) noexcept
{
	if (!ours(name))
		return syscall(SYS_fgetxattr, fd, name, value, size);
	store.calls.push_back("fd");
	int fl = fcntl(fd, F_GETFL);
	if (fl < 0 || (fl & O_PATH) != 0) {
		errno = EBADF;
		return -1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	return store.serve(st, value, size);
}

namespace {

class ValueAt : public testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/v4acl-valueat-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		top = tmpl;
		dirfd = open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(dirfd, 0);
		store = fake_store();
	}

	void TearDown() override
	{
		close(dirfd);
		std::string cmd = "rm -rf '" + top + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}

	std::string at(const char *name) const { return top + "/" + name; }

	/* A file of the tree holding value (none: no value). */
	void give(const char *name, const char *value)
	{
		struct stat st;
		ASSERT_EQ(lstat(at(name).c_str(), &st), 0) << name;
		if (value != nullptr)
			store.values[{st.st_dev, st.st_ino}] = value;
	}

	std::string top;
	int dirfd = -1;
};

// One call, and what it gave.
struct Outcome {
	int result;
	int err;
	std::string value;
	mode_t type; // of *st; 0: left as it was
};

Outcome
call(int dirfd, const char *name, int flags)
{
	void *value = nullptr;
	size_t len = 0;
	struct stat st;
	st.st_mode = 0;
	testing::internal::CaptureStderr();
	errno = 0;
	int r = acl_nfs4_get_valueat(dirfd, name, flags, &value, &len, &st);
	int err = errno;
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
	Outcome o{r, r == 0 ? 0 : err, "", st.st_mode & S_IFMT};
	if (r == 0) {
		o.value.assign(static_cast<char *>(value), len);
		free(value);
	} else {
		EXPECT_EQ(value, nullptr) << name;
	}
	return o;
}

} // namespace

#endif
