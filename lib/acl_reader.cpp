/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The attribute reader: fetches "system.nfs4_acl_xdr" by path or
 * descriptor, with the status of the same file, and hands the value to
 * the decoder.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <memory>

#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::warnx_keep_errno;

namespace {

using buffer_ptr = v4acl::malloc_ptr<char>;

void
warn_keep_errno(const char *msg)
{
	warnx_keep_errno("%s", msg);
}

nfs4_acl *from_xattr(const char *path, int fd, const void *buf, int len,
    struct stat *st);

/* The prescribed sequence: query the size, read into an exact buffer. */
nfs4_acl *
get_acl_exact(const char *path, int fd, struct stat *st)
{
	int size = acl_nfs4_read_xattr(path, fd, nullptr, 0);
	if (size < 0)
		return nullptr;

	/* An empty value still gets a buffer and goes on to the size rule. */
	buffer_ptr buf(static_cast<char *>(malloc(size > 0 ? size : 1)));
	if (!buf) {
		warn_keep_errno("Failed to allocate memory");
		return nullptr;
	}

	int len = acl_nfs4_read_xattr(path, fd, buf.get(), size);
	if (len < 0)
		return nullptr;
	/*
	 * With a queried size of 0 the second call is a query too, and it
	 * reports a value that has grown since without failing: that value
	 * does not fit the buffer.
	 */
	if (len > size) {
		errno = ERANGE;
		warn_keep_errno("Failed to get NFSv4 ACL");
		return nullptr;
	}
	return from_xattr(path, fd, buf.get(), len, st);
}

/*
 * Where every call is a round trip, the size query costs as much as the
 * read.  Every valid value fits a buffer of the largest valid size, so read
 * into one first; only a larger value (ERANGE) takes the exact sequence,
 * whose outcome then holds as it stands.  Other failures are the ones the
 * size query would have met.
 */
nfs4_acl *
get_acl(const char *path, int fd, struct stat *st)
{
	if (path == nullptr && fd == -1) {
		errno = EINVAL;
		return nullptr;
	}
	char buf[NFS4_XATTR_MAX_SIZE];
	ssize_t len = path != nullptr ?
	    getxattr(path, NFS4_ACL_XATTR, buf, sizeof(buf)) :
	    fgetxattr(fd, NFS4_ACL_XATTR, buf, sizeof(buf));
	if (len < 0 && errno == ERANGE)
		return get_acl_exact(path, fd, st);
	if (len < 0) {
		if (errno != ENODATA)
			warn_keep_errno("Failed to get NFSv4 ACL");
		return nullptr;
	}
	return from_xattr(path, fd, buf, static_cast<int>(len), st);
}

nfs4_acl *
from_xattr(const char *path, int fd, const void *buf, int len,
    struct stat *st)
{
	if (path != nullptr) {
		if (stat(path, st) != 0) {
			warnx_keep_errno("%s: stat() failed", path);
			return nullptr;
		}
	} else if (fstat(fd, st) != 0) {
		warn_keep_errno("fstat() failed");
		return nullptr;
	}

	int is_dir = (st->st_mode & S_IFMT) == S_IFDIR;
	nfs4_acl *acl =
	    acl_nfs4_xattr_load(buf, static_cast<uint32_t>(len), is_dir);
	if (acl == nullptr)
		warn_keep_errno("acl_nfs4_xattr_load() failed");
	return acl;
}

} // namespace

extern "C" int
acl_nfs4_read_xattr(const char *path, int fd, void *buf, size_t size)
{
	ssize_t len;
	if (path != nullptr) {
		len = getxattr(path, NFS4_ACL_XATTR, buf, size);
	} else {
		if (fd == -1) {
			errno = EINVAL;
			return -1;
		}
		len = fgetxattr(fd, NFS4_ACL_XATTR, buf, size);
	}
	if (len < 0) {
		/* A file without an NFSv4 ACL is not worth a message. */
		if (errno != ENODATA)
			warn_keep_errno("Failed to get NFSv4 ACL");
		return -1;
	}
	return static_cast<int>(len);
}

extern "C" nfs4_acl *
acl_nfs4_get_file(const char *path)
{
	if (path == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	struct stat st;
	return get_acl(path, -1, &st);
}

extern "C" nfs4_acl *
acl_nfs4_get_file_stat(const char *path, struct stat *st)
{
	if (path == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	return get_acl(path, -1, st);
}

extern "C" nfs4_acl *
acl_nfs4_get_fd(int fd)
{
	v4acl::detail::note_keep_errno("namespace: %s\n", NFS4_ACL_XATTR);
	struct stat st;
	return get_acl(nullptr, fd, &st);
}

extern "C" nfs4_acl *
acl_nfs4_from_xattr(const char *path, int fd, const void *buf, int len)
{
	struct stat st;
	return from_xattr(path, fd, buf, len, &st);
}
