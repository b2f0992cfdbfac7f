/* SPDX-License-Identifier: BSD-2-Clause */
// Writing a file's ACL: failures and their errno.  Writes that succeed
// need a file system that keeps the attribute; the end-to-end tests run
// them on nfs4aclfs.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

class Writer : public testing::Test {
protected:
	void SetUp() override
	{
		std::string tmpl = testing::TempDir() + "v4acl-writer-XXXXXX";
		int fd = mkstemp(tmpl.data());
		ASSERT_GE(fd, 0);
		close(fd);
		path = tmpl;
	}
	void TearDown() override { unlink(path.c_str()); }
	std::string path;
};

TEST_F(Writer, EncoderFailuresComeFirst)
{
	AclPtr empty(nfs4_acl_new(0));
	testing::internal::CaptureStderr();
	EXPECT_EQ(acl_nfs4_set_file(path.c_str(), empty.get()), -1);
	EXPECT_EQ(errno, ENODATA);
	EXPECT_EQ(acl_nfs4_set_file(path.c_str(), nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(acl_nfs4_set_file(nullptr, empty.get()), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Writer, SystemCallFailuresKeepTheirErrno)
{
	AclPtr acl = make_acl(0, {{ALLOW, OWNER, -1, 0, 0x1}});
	testing::internal::CaptureStderr();
	// A local file system has no such system attribute.
	EXPECT_EQ(acl_nfs4_set_file(path.c_str(), acl.get()), -1);
	EXPECT_EQ(errno, EOPNOTSUPP);
	EXPECT_EQ(acl_nfs4_set_file("/nonexistent/file", acl.get()), -1);
	EXPECT_EQ(errno, ENOENT);

	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(acl_nfs4_set_fd(fd, acl.get()), -1);
	EXPECT_EQ(errno, EOPNOTSUPP);
	close(fd);
	EXPECT_EQ(acl_nfs4_set_fd(fd, acl.get()), -1);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(acl_nfs4_set_fd(-1, acl.get()), -1);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
