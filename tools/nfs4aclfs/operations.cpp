/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The passthrough operations, each the backing call of the same name, and
 * the table that serves them all; the served attribute is in
 * xattr_operations.cpp.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "acl_emulation.h"
#include "backing.h"
#include "nfs4aclfs.h"
#include "operations.h"
#include "requests.h"

/*
 * Gives a node just created through the mount to the calling user, as a
 * local file system would; the daemon itself may be root.  fd is the open
 * node or -1.  Returns 0 or -errno.
 */
static int
adopt_new_node(const std::string &bp, int fd)
{
	if (!daemon_is_root)
		return 0;
	const fuse_context *ctx = fuse_get_context();
	gid_t gid = ctx->gid;
	/*
	 * In a set-group-ID directory the backing file system has already
	 * given the node the directory's group; keep it.
	 */
	std::string parent = bp.substr(0, bp.rfind('/'));
	struct stat pst;
	if (lstat(parent.empty() ? "/" : parent.c_str(), &pst) == 0 &&
	    (pst.st_mode & S_ISGID))
		gid = static_cast<gid_t>(-1);
	int r = fd >= 0 ? fchown(fd, ctx->uid, gid) :
	                  lchown(bp.c_str(), ctx->uid, gid);
	return r == 0 ? 0 : neg_errno();
}

static void *
fs_init(fuse_conn_info *conn, fuse_config *cfg)
{
	(void)conn;
	cfg->use_ino = 1;
	/*
	 * Tests change modes and attributes between calls, and may change
	 * the backing tree directly: let the kernel cache nothing.
	 */
	cfg->attr_timeout = 0;
	cfg->entry_timeout = 0;
	cfg->negative_timeout = 0;
	return nullptr;
}

static int
fs_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
	/* lstat: the kernel resolves symlinks itself. */
	int r = fi != nullptr ? fstat(static_cast<int>(fi->fh), st) :
	                        lstat(backing_path(path).c_str(), st);
	return r == 0 ? 0 : neg_errno();
}

static int
fs_access(const char *path, int mask)
{
	return access(backing_path(path).c_str(), mask) == 0 ? 0 : neg_errno();
}

static int
fs_readlink(const char *path, char *buf, size_t size)
{
	if (size == 0)
		return -EINVAL;
	ssize_t n = readlink(backing_path(path).c_str(), buf, size - 1);
	if (n < 0)
		return neg_errno();
	buf[n] = '\0';
	return 0;
}

static int
fs_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset,
    fuse_file_info *fi, fuse_readdir_flags flags)
{
	(void)offset;
	(void)fi;
	(void)flags;
	DIR *dir = opendir(backing_path(path).c_str());
	if (dir == nullptr)
		return neg_errno();
	/* Offsets of 0 make libfuse collect the whole listing in one call. */
	while (dirent *de = readdir(dir)) {
		struct stat st {};
		st.st_ino = de->d_ino;
		st.st_mode = static_cast<mode_t>(DTTOIF(de->d_type));
		if (filler(buf, de->d_name, &st, 0,
		        static_cast<fuse_fill_dir_flags>(0)))
			break;
	}
	closedir(dir);
	return 0;
}

static int
fs_mknod(const char *path, mode_t mode, dev_t rdev)
{
	std::string bp = backing_path(path);
	int r;
	if (S_ISREG(mode)) {
		int fd = open(bp.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
		if (fd < 0)
			return neg_errno();
		r = adopt_new_node(bp, fd);
		if (r == 0)
			r = inherit_from_parent(bp);
		close(fd);
	} else {
		if ((S_ISFIFO(mode) ? mkfifo(bp.c_str(), mode) :
		                      mknod(bp.c_str(), mode, rdev)) != 0)
			return neg_errno();
		r = adopt_new_node(bp, -1);
	}
	if (r != 0)
		unlink(bp.c_str());
	return r;
}

static int
fs_mkdir(const char *path, mode_t mode)
{
	std::string bp = backing_path(path);
	if (mkdir(bp.c_str(), mode) != 0)
		return neg_errno();
	int r = adopt_new_node(bp, -1);
	if (r == 0)
		r = inherit_from_parent(bp);
	if (r != 0)
		rmdir(bp.c_str());
	return r;
}

static int
fs_unlink(const char *path)
{
	return unlink(backing_path(path).c_str()) == 0 ? 0 : neg_errno();
}

static int
fs_rmdir(const char *path)
{
	return rmdir(backing_path(path).c_str()) == 0 ? 0 : neg_errno();
}

static int
fs_symlink(const char *target, const char *path)
{
	std::string bp = backing_path(path);
	if (symlink(target, bp.c_str()) != 0)
		return neg_errno();
	int r = adopt_new_node(bp, -1);
	if (r != 0)
		unlink(bp.c_str());
	return r;
}

static int
fs_rename(const char *from, const char *to, unsigned int flags)
{
	/* renameat2 so that RENAME_NOREPLACE / RENAME_EXCHANGE work too. */
	return renameat2(AT_FDCWD, backing_path(from).c_str(), AT_FDCWD,
	           backing_path(to).c_str(), flags) == 0 ?
	    0 :
	    neg_errno();
}

static int
fs_link(const char *from, const char *to)
{
	return link(backing_path(from).c_str(), backing_path(to).c_str()) == 0 ?
	    0 :
	    neg_errno();
}

static int
fs_chmod(const char *path, mode_t mode, fuse_file_info *fi)
{
	int r = fi != nullptr ? fchmod(static_cast<int>(fi->fh), mode) :
	                        chmod(backing_path(path).c_str(), mode);
	return r == 0 ? 0 : neg_errno();
}

static int
fs_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
	int r = fi != nullptr ? fchown(static_cast<int>(fi->fh), uid, gid) :
	                        lchown(backing_path(path).c_str(), uid, gid);
	return r == 0 ? 0 : neg_errno();
}

static int
fs_truncate(const char *path, off_t size, fuse_file_info *fi)
{
	int r = fi != nullptr ? ftruncate(static_cast<int>(fi->fh), size) :
	                        truncate(backing_path(path).c_str(), size);
	return r == 0 ? 0 : neg_errno();
}

static int
fs_utimens(const char *path, const struct timespec tv[2], fuse_file_info *fi)
{
	int r = fi != nullptr ? futimens(static_cast<int>(fi->fh), tv) :
	                        utimensat(AT_FDCWD, backing_path(path).c_str(),
	                            tv, AT_SYMLINK_NOFOLLOW);
	return r == 0 ? 0 : neg_errno();
}

static int
fs_create(const char *path, mode_t mode, fuse_file_info *fi)
{
	std::string bp = backing_path(path);
	/*
	 * Create exclusively first, so that only a node this call made is
	 * given to the caller; without O_EXCL an existing file is just
	 * opened.
	 */
	int fd = open(bp.c_str(), fi->flags | O_CREAT | O_EXCL, mode);
	if (fd < 0 && errno == EEXIST && !(fi->flags & O_EXCL)) {
		fd = open(bp.c_str(), fi->flags & ~O_CREAT);
		if (fd < 0)
			return neg_errno();
	} else if (fd < 0) {
		return neg_errno();
	} else {
		int r = adopt_new_node(bp, fd);
		if (r == 0)
			r = inherit_from_parent(bp);
		if (r != 0) {
			close(fd);
			unlink(bp.c_str());
			return r;
		}
	}
	fi->fh = static_cast<uint64_t>(fd);
	return 0;
}

static int
fs_open(const char *path, fuse_file_info *fi)
{
	int fd = open(backing_path(path).c_str(), fi->flags);
	if (fd < 0)
		return neg_errno();
	fi->fh = static_cast<uint64_t>(fd);
	return 0;
}

/* read and write may come without an open file (fi == nullptr). */
static int
fs_read(const char *path, char *buf, size_t size, off_t offset,
    fuse_file_info *fi)
{
	int fd = fi != nullptr ? static_cast<int>(fi->fh) :
	                         open(backing_path(path).c_str(), O_RDONLY);
	if (fd < 0)
		return neg_errno();
	ssize_t n = pread(fd, buf, size, offset);
	int r = n >= 0 ? static_cast<int>(n) : neg_errno();
	if (fi == nullptr)
		close(fd);
	return r;
}

static int
fs_write(const char *path, const char *buf, size_t size, off_t offset,
    fuse_file_info *fi)
{
	int fd = fi != nullptr ? static_cast<int>(fi->fh) :
	                         open(backing_path(path).c_str(), O_WRONLY);
	if (fd < 0)
		return neg_errno();
	ssize_t n = pwrite(fd, buf, size, offset);
	int r = n >= 0 ? static_cast<int>(n) : neg_errno();
	if (fi == nullptr)
		close(fd);
	return r;
}

static int
fs_statfs(const char *path, struct statvfs *st)
{
	return statvfs(backing_path(path).c_str(), st) == 0 ? 0 : neg_errno();
}

static int
fs_flush(const char *path, fuse_file_info *fi)
{
	(void)path;
	/*
	 * Closing a duplicate reports deferred write errors and drops POSIX
	 * locks, as close(2) on a local file would, while keeping fh open.
	 */
	int fd = dup(static_cast<int>(fi->fh));
	if (fd < 0)
		return neg_errno();
	return close(fd) == 0 ? 0 : neg_errno();
}

static int
fs_release(const char *path, fuse_file_info *fi)
{
	(void)path;
	close(static_cast<int>(fi->fh));
	return 0;
}

static int
fs_fsync(const char *path, int datasync, fuse_file_info *fi)
{
	(void)path;
	int fd = static_cast<int>(fi->fh);
	int r = datasync ? fdatasync(fd) : fsync(fd);
	return r == 0 ? 0 : neg_errno();
}

static int
fs_fallocate(const char *path, int mode, off_t offset, off_t len,
    fuse_file_info *fi)
{
	int fd = fi != nullptr ? static_cast<int>(fi->fh) :
	                         open(backing_path(path).c_str(), O_WRONLY);
	if (fd < 0)
		return neg_errno();
	int r = fallocate(fd, mode, offset, len) == 0 ? 0 : neg_errno();
	if (fi == nullptr)
		close(fd);
	return r;
}

/* Op as a request: counted while in flight, and delayed with -o delay. */
template <auto Op>
constexpr auto serve = [](auto... args) {
	request_begin();
	auto r = Op(args...);
	request_end();
	return r;
};

fuse_operations
make_operations()
{
	fuse_operations ops{};
	ops.init = fs_init;
	ops.getattr = serve<fs_getattr>;
	ops.access = serve<fs_access>;
	ops.readlink = serve<fs_readlink>;
	ops.readdir = serve<fs_readdir>;
	ops.mknod = serve<fs_mknod>;
	ops.mkdir = serve<fs_mkdir>;
	ops.unlink = serve<fs_unlink>;
	ops.rmdir = serve<fs_rmdir>;
	ops.symlink = serve<fs_symlink>;
	ops.rename = serve<fs_rename>;
	ops.link = serve<fs_link>;
	ops.chmod = serve<fs_chmod>;
	ops.chown = serve<fs_chown>;
	ops.truncate = serve<fs_truncate>;
	ops.utimens = serve<fs_utimens>;
	ops.create = serve<fs_create>;
	ops.open = serve<fs_open>;
	ops.read = serve<fs_read>;
	ops.write = serve<fs_write>;
	ops.statfs = serve<fs_statfs>;
	ops.flush = serve<fs_flush>;
	ops.release = serve<fs_release>;
	ops.fsync = serve<fs_fsync>;
	ops.fallocate = serve<fs_fallocate>;
	ops.setxattr = serve<fs_setxattr>;
	ops.getxattr = serve<fs_getxattr>;
	ops.listxattr = serve<fs_listxattr>;
	ops.removexattr = serve<fs_removexattr>;
	return ops;
}
