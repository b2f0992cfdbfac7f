/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Writing a file's ACL: the whole stored value in one call, so that a
 * reader sees the old value or the new one and never a mixture.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/xattr.h>

#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using buffer_ptr = v4acl::malloc_ptr<void>;

/* Encodes acl and stores it by path (fd -1) or through fd. */
int
store(const char *path, int fd, const nfs4_acl *acl)
{
	void *raw;
	size_t len;
	if (acl_nfs4_xattr_pack(acl, &raw, &len) != 0)
		return -1;
	buffer_ptr buf(raw);
	int r = path != nullptr ?
	    setxattr(path, NFS4_ACL_XATTR, buf.get(), len, 0) :
	    fsetxattr(fd, NFS4_ACL_XATTR, buf.get(), len, 0);
	/* Releasing the buffer must not lose the system's reason. */
	int saved = errno;
	buf.reset();
	errno = saved;
	return r == 0 ? 0 : -1;
}

} // namespace

extern "C" int
acl_nfs4_set_file(const char *path, const nfs4_acl *acl)
{
	if (path == nullptr) {
		errno = EINVAL;
		return -1;
	}
	return store(path, -1, acl);
}

extern "C" int
acl_nfs4_set_fd(int fd, const nfs4_acl *acl)
{
	if (fd < 0) {
		errno = EBADF;
		return -1;
	}
	return store(nullptr, fd, acl);
}
