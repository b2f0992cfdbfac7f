/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * LD_PRELOAD interposer for the fault tests: setting "system.nfs4_acl_xdr"
 * on the file whose name (last path component) is $V4ACL_FAIL_NAME fails
 * with errno $V4ACL_FAIL_ERRNO; every other call goes through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

typedef int (
    *path_setxattr_fn)(const char *, const char *, const void *, size_t, int);
typedef int (*fd_setxattr_fn)(int, const char *, const void *, size_t, int);

static int
is_victim(const char *path)
{
	const char *name = getenv("V4ACL_FAIL_NAME");
	if (name == NULL || path == NULL)
		return 0;
	const char *slash = strrchr(path, '/');
	return strcmp(slash != NULL ? slash + 1 : path, name) == 0;
}

static int
refuse(const char *attr, const char *path)
{
	if (attr == NULL || strcmp(attr, "system.nfs4_acl_xdr") != 0 ||
	    !is_victim(path))
		return 0;
	const char *e = getenv("V4ACL_FAIL_ERRNO");
	errno = e != NULL ? atoi(e) : EIO;
	return 1;
}

int
setxattr(const char *path, const char *name, const void *value, size_t size,
    int flags)
{
	char target[PATH_MAX];
	/* A /proc/thread-self/fd path names the file it stands for. */
	ssize_t n = readlink(path, target, sizeof(target) - 1);
	if (n > 0)
		target[n] = '\0';
	if (refuse(name, n > 0 ? target : path))
		return -1;
	path_setxattr_fn real = (path_setxattr_fn)dlsym(RTLD_NEXT, "setxattr");
	return real(path, name, value, size, flags);
}

int
fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
	char link[64], target[PATH_MAX];
	snprintf(link, sizeof(link), "/proc/thread-self/fd/%d", fd);
	ssize_t n = readlink(link, target, sizeof(target) - 1);
	if (n > 0) {
		target[n] = '\0';
		if (refuse(name, target))
			return -1;
	}
	fd_setxattr_fn real = (fd_setxattr_fn)dlsym(RTLD_NEXT, "fsetxattr");
	return real(fd, name, value, size, flags);
}
