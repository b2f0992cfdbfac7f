/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * LD_PRELOAD interposer: serves the attribute "system.nfs4_acl_xdr" from the
 * file's "user.nfs4_acl_xdr", for reading and for writing, so that a local file system such as tmpfs,
 * which has no such system attribute, can stand in for one that does.  The
 * real call does the work, so the size query, ERANGE and ENODATA behave as
 * the kernel makes them; other names pass through unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <sys/xattr.h>

static const char served[] = "system.nfs4_acl_xdr";
static const char stored[] = "user.nfs4_acl_xdr";

typedef ssize_t (*path_getxattr_fn)(const char *, const char *, void *, size_t);
typedef ssize_t (*fd_getxattr_fn)(int, const char *, void *, size_t);

static path_getxattr_fn real_getxattr, real_lgetxattr;
static fd_getxattr_fn real_fgetxattr;

/* Resolved before main; the lazy path covers callers in other constructors. */
__attribute__((constructor)) static void
resolve(void)
{
	real_getxattr = (path_getxattr_fn)dlsym(RTLD_NEXT, "getxattr");
	real_lgetxattr = (path_getxattr_fn)dlsym(RTLD_NEXT, "lgetxattr");
	real_fgetxattr = (fd_getxattr_fn)dlsym(RTLD_NEXT, "fgetxattr");
}

static const char *
mapped(const char *name)
{
	return name != NULL && strcmp(name, served) == 0 ? stored : name;
}

ssize_t
getxattr(const char *path, const char *name, void *value, size_t size)
{
	if (real_getxattr == NULL)
		resolve();
	if (real_getxattr == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real_getxattr(path, mapped(name), value, size);
}

ssize_t
lgetxattr(const char *path, const char *name, void *value, size_t size)
{
	if (real_lgetxattr == NULL)
		resolve();
	if (real_lgetxattr == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real_lgetxattr(path, mapped(name), value, size);
}

ssize_t
fgetxattr(int fd, const char *name, void *value, size_t size)
{
	if (real_fgetxattr == NULL)
		resolve();
	if (real_fgetxattr == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real_fgetxattr(fd, mapped(name), value, size);
}

/* The write side, for the benchmarks of setnfs4acl and setfattr. */
typedef int (
    *path_setxattr_fn)(const char *, const char *, const void *, size_t, int);
typedef int (*fd_setxattr_fn)(int, const char *, const void *, size_t, int);

int
setxattr(const char *path, const char *name, const void *value, size_t size,
    int flags)
{
	static path_setxattr_fn real;
	if (real == NULL)
		real = (path_setxattr_fn)dlsym(RTLD_NEXT, "setxattr");
	if (real == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real(path, mapped(name), value, size, flags);
}

int
lsetxattr(const char *path, const char *name, const void *value, size_t size,
    int flags)
{
	static path_setxattr_fn real;
	if (real == NULL)
		real = (path_setxattr_fn)dlsym(RTLD_NEXT, "lsetxattr");
	if (real == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real(path, mapped(name), value, size, flags);
}

int
fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
	static fd_setxattr_fn real;
	if (real == NULL)
		real = (fd_setxattr_fn)dlsym(RTLD_NEXT, "fsetxattr");
	if (real == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real(fd, mapped(name), value, size, flags);
}
