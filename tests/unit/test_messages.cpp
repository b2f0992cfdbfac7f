/* SPDX-License-Identifier: BSD-2-Clause */
// A failing operation warns, and the caller reads errno right after: the
// cause must survive a standard error that cannot be written.

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "test_support.h"

namespace {

// Standard error on /dev/full for the life of the object.
struct FullStderr {
	int saved = dup(STDERR_FILENO);
	FullStderr()
	{
		int fd = open("/dev/full", O_WRONLY);
		dup2(fd, STDERR_FILENO);
		close(fd);
	}
	~FullStderr()
	{
		dup2(saved, STDERR_FILENO);
		close(saved);
	}
};

struct Case {
	const char *name;
	std::function<bool()> fails; // true when the operation failed
	int err;
};

TEST(Messages, ErrnoSurvivesAFailingStderr)
{
	AclPtr acl(nfs4_acl_new(0));
	ASSERT_TRUE(acl);
	const unsigned char short_value[3] = {0, 0, 0};
	const Case cases[] = {
	    {"insert past the end",
	        [&] {
		        AcePtr ace(nfs4_ace_new(0, ALLOW, 0, 1, OWNER, -1));
		        return nfs4_acl_insert(acl.get(), ace.get(), 5) != 0;
	        },
	        E2BIG},
	    {"entry with a bad type",
	        [] {
		        char text[] = "owner@:r::nope";
		        AcePtr ace(nfs4_ace_from_text(0, text));
		        return !ace;
	        },
	        EINVAL},
	    {"unknown ACL-flag word",
	        [] {
		        char text[] = "sticky";
		        uint32_t flags;
		        return !nfs4_aclflags_from_text(text, &flags);
	        },
	        EINVAL},
	    {"value of a bad size",
	        [&] {
		        AclPtr got(acl_nfs4_xattr_load(short_value, 3, 0));
		        return !got;
	        },
	        EINVAL},
	    {"unknown name",
	        [] {
		        AcePtr ace(nfs4_ace_new(0, ALLOW, 0, 1, OWNER, -1));
		        return acl_nfs4_set_who(ace.get(), NAMED,
		                   "no-such-user-anywhere", nullptr) != 0;
	        },
	        EINVAL},
	    {"missing file",
	        [] {
		        AclPtr got(acl_nfs4_get_file("/nonexistent/file"));
		        return !got;
	        },
	        ENOENT},
	};
	for (const Case &c : cases) {
		bool failed;
		int err;
		{
			FullStderr full;
			errno = 0;
			failed = c.fails();
			err = errno;
		}
		EXPECT_TRUE(failed) << c.name;
		EXPECT_EQ(err, c.err) << c.name << ": " << strerror(err);
	}
}

} // namespace
