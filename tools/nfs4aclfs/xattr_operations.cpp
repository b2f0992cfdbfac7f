/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The extended-attribute operations: the mount shows the served attribute
 * alone, and on its root the peak of requests in flight.  The backing
 * files' "user." attributes stay hidden.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "acl_emulation.h"
#include "backing.h"
#include "nfs4aclfs.h"
#include "operations.h"
#include "requests.h"

/*
 * Only the owner of a file, or root, may set or remove its value, as with
 * the access lists of local file systems.  The kernel leaves "system."
 * attributes to the file system to check.
 */
static int
check_owner(const std::string &bp)
{
	const fuse_context *ctx = fuse_get_context();
	if (ctx->uid == 0)
		return 0;
	struct stat st;
	if (lstat(bp.c_str(), &st) != 0)
		return neg_errno();
	return st.st_uid == ctx->uid ? 0 : -EPERM;
}

int
fs_setxattr(const char *path, const char *name, const char *value, size_t size,
    int flags)
{
	if (strcmp(name, ACL_XATTR) != 0)
		return -EOPNOTSUPP;
	std::string bp = backing_path(path);
	int r = check_owner(bp);
	if (r != 0)
		return r;
	return acl_store(bp, value, size, flags);
}

int
fs_getxattr(const char *path, const char *name, char *value, size_t size)
{
	if (strcmp(name, PEAK_XATTR) == 0 && strcmp(path, "/") == 0)
		return read_peak(value, size);
	if (strcmp(name, ACL_XATTR) != 0)
		return -ENODATA;
	std::vector<char> stored;
	int r = acl_value(backing_path(path), stored);
	if (r != 0)
		return r;
	/* The kernel's conventions: size 0 asks for the length. */
	if (size == 0)
		return static_cast<int>(stored.size());
	if (stored.size() > size)
		return -ERANGE;
	if (!stored.empty())
		memcpy(value, stored.data(), stored.size());
	return static_cast<int>(stored.size());
}

int
fs_listxattr(const char *path, char *list, size_t size)
{
	std::vector<char> stored;
	int r = acl_value(backing_path(path), stored);
	if (r == -ENODATA)
		return 0;
	if (r != 0)
		return r;
	/* One NUL-terminated name. */
	size_t need = strlen(ACL_XATTR) + 1;
	if (size == 0)
		return static_cast<int>(need);
	if (need > size)
		return -ERANGE;
	memcpy(list, ACL_XATTR, need);
	return static_cast<int>(need);
}

int
fs_removexattr(const char *path, const char *name)
{
	if (strcmp(name, ACL_XATTR) != 0)
		return -ENODATA;
	std::string bp = backing_path(path);
	int r = check_owner(bp);
	if (r != 0)
		return r;
	return acl_remove(bp);
}
