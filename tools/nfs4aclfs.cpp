/* SPDX-License-Identifier: BSD-2-Clause */
// nfs4aclfs: a FUSE passthrough file system that mirrors a backing directory
// and serves the extended attribute "system.nfs4_acl_xdr", which no local
// file system provides. The value of that attribute is kept in the backing
// file's "user.nfs4_acl_xdr" attribute, byte for byte and unchecked, so the
// tools reading it can be exercised against any value at all.
//
// Usage: nfs4aclfs BACKING MOUNTPOINT [FUSE options]

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "v4acl.h"
#include "v4acl.hpp"

namespace {

// The attribute served on the mount, and where its value lives.
constexpr const char *kAclName = "system.nfs4_acl_xdr";
constexpr const char *kStoreName = "user.nfs4_acl_xdr";
// Values the backing file system cannot hold inline (ext4 keeps all of an
// inode's attributes in one block, about 4 KiB) are kept in daemon memory;
// the backing file then carries this attribute with a random token naming
// the value. Such values last only as long as the mount.
constexpr const char *kSpillName = "user.nfs4aclfs.spill";

// Options given with -o or on the command line. Adding one is one line in
// kOptSpec below.
struct Options {
	int show_help = 0;
	int show_version = 0;
	// -o acls: behave like a file system that keeps an ACL for every file.
	int acls = 0;
	// -o delay=MICROSECONDS: every request waits this long before it is
	// served, as on a remote file system.
	unsigned delay_us = 0;
};

Options g_opts;
std::string g_backing; // absolute path of BACKING, without trailing '/'
bool g_is_root = false;

std::mutex g_acl_mutex; // makes each attribute operation atomic
std::unordered_map<std::string, std::vector<char>> g_spill;

// Requests being served, and the most served at once since the last read
// of kPeakName on the root: tests learn from it that a client kept several
// requests in flight.
constexpr const char *kPeakName = "user.nfs4aclfs.peak";
std::atomic<int> g_in_flight;
std::atomic<int> g_peak;

// clang-format would spread the braced body over four lines.
// clang-format off
#define NFS4ACLFS_OPT(templ, field) {templ, offsetof(Options, field), 1}
// clang-format on
const fuse_opt kOptSpec[] = {
    NFS4ACLFS_OPT("-h", show_help),
    NFS4ACLFS_OPT("--help", show_help),
    NFS4ACLFS_OPT("-V", show_version),
    NFS4ACLFS_OPT("--version", show_version),
    NFS4ACLFS_OPT("acls", acls),
    {"delay=%u", offsetof(Options, delay_us), 0},
    FUSE_OPT_END,
};
#undef NFS4ACLFS_OPT

} // namespace

// Paths from FUSE are absolute within the mount ("/" for its root).
static std::string
backing_path(const char *path)
{
	return g_backing + path;
}

static int
neg_errno()
{
	return -errno;
}

// ---------------------------------------------------------------------------
// Attribute storage. Every access to the served attribute goes through the
// acl_* functions so that other sources of a value (a synthesized one, one
// inherited at creation) can be added in one place.

// Reads a whole backing attribute into out; 0 or -errno.
static int
read_backing_xattr(const std::string &bp, const char *name,
    std::vector<char> &out)
{
	for (;;) {
		ssize_t len = lgetxattr(bp.c_str(), name, nullptr, 0);
		if (len < 0)
			return neg_errno();
		out.resize(static_cast<size_t>(len));
		if (len == 0)
			return 0;
		ssize_t got =
		    lgetxattr(bp.c_str(), name, out.data(), out.size());
		if (got >= 0) {
			out.resize(static_cast<size_t>(got));
			return 0;
		}
		if (errno != ERANGE)
			return neg_errno();
		// It grew between the two calls; ask again.
	}
}

// A missing attribute, or a backing file system (or file type, such as a
// symlink) without user attributes, both mean "no value stored".
static bool
means_absent(int err)
{
	return err == -ENODATA || err == -ENOTSUP;
}

// The spill token recorded on the backing file, if any; 0, or -errno.
static int
read_spill_token(const std::string &bp, std::string &token)
{
	std::vector<char> raw;
	int r = read_backing_xattr(bp, kSpillName, raw);
	if (r == 0)
		token.assign(raw.begin(), raw.end());
	return r;
}

// Loads the stored value; 0, -ENODATA when none, or another -errno.
// Caller holds g_acl_mutex.
static int
acl_load_locked(const std::string &bp, std::vector<char> &out)
{
	int r = read_backing_xattr(bp, kStoreName, out);
	if (r == 0 || !means_absent(r))
		return r;
	std::string token;
	r = read_spill_token(bp, token);
	if (r != 0)
		return means_absent(r) ? -ENODATA : r;
	auto it = g_spill.find(token);
	// A token left by an earlier mount names nothing any more.
	if (it == g_spill.end())
		return -ENODATA;
	out = it->second;
	return 0;
}

static int
acl_load(const std::string &bp, std::vector<char> &out)
{
	std::lock_guard<std::mutex> lock(g_acl_mutex);
	return acl_load_locked(bp, out);
}

// True when the backing file system refused a value for its size.
static bool
too_big_for_backing(int err)
{
	return err == ENOSPC || err == E2BIG || err == ERANGE;
}

static std::string
new_spill_token()
{
	// Random, so that a token left behind by an earlier mount never names
	// a value of this one.
	unsigned char bytes[16];
	size_t have = 0;
	while (have < sizeof bytes) {
		ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
		if (n > 0) {
			have += static_cast<size_t>(n);
		} else if (errno != EINTR) {
			return "pid" + std::to_string(getpid()) + "-" +
			    std::to_string(time(nullptr)) + "-" +
			    std::to_string(g_spill.size());
		}
	}
	static const char hex[] = "0123456789abcdef";
	std::string token;
	for (unsigned char b : bytes) {
		token += hex[b >> 4];
		token += hex[b & 15];
	}
	return token;
}

// Drops the spill token from the backing file and its value from memory.
static void
drop_spill(const std::string &bp, const std::string &token)
{
	lremovexattr(bp.c_str(), kSpillName);
	g_spill.erase(token);
}

// Stores value under the spill scheme. Caller holds g_acl_mutex.
static int
spill_store_locked(const std::string &bp, const char *value, size_t size,
    const std::string &old_token)
{
	std::string token = new_spill_token();
	g_spill[token].assign(value, value + size);
	int r =
	    lsetxattr(bp.c_str(), kSpillName, token.data(), token.size(), 0);
	if (r != 0 && too_big_for_backing(errno)) {
		// An inline value may be taking the space the token needs.
		lremovexattr(bp.c_str(), kStoreName);
		r = lsetxattr(bp.c_str(), kSpillName, token.data(),
		    token.size(), 0);
	}
	if (r != 0) {
		int err = errno;
		g_spill.erase(token);
		return -err;
	}
	lremovexattr(bp.c_str(), kStoreName);
	if (!old_token.empty())
		g_spill.erase(old_token);
	return 0;
}

// Stores value exactly as given; flags are XATTR_CREATE / XATTR_REPLACE.
static int
acl_store(const std::string &bp, const char *value, size_t size, int flags)
{
	std::lock_guard<std::mutex> lock(g_acl_mutex);
	std::string token;
	int r = read_spill_token(bp, token);
	if (r != 0 && !means_absent(r))
		return r;
	bool spilled = r == 0 && g_spill.count(token) != 0;

	if (!spilled) {
		// The common case: the backing attribute does all the work,
		// flags included.
		if (lsetxattr(bp.c_str(), kStoreName, value, size, flags) ==
		    0) {
			// A stale token of an old mount.
			if (r == 0)
				drop_spill(bp, token);
			return 0;
		}
		if (!too_big_for_backing(errno))
			return neg_errno();
		bool exists =
		    lgetxattr(bp.c_str(), kStoreName, nullptr, 0) >= 0;
		if ((flags & XATTR_CREATE) && exists)
			return -EEXIST;
		if ((flags & XATTR_REPLACE) && !exists)
			return -ENODATA;
		return spill_store_locked(bp, value, size, r == 0 ? token : "");
	}

	if (flags & XATTR_CREATE)
		return -EEXIST;
	if (lsetxattr(bp.c_str(), kStoreName, value, size, 0) == 0) {
		drop_spill(bp, token);
		return 0;
	}
	if (!too_big_for_backing(errno))
		return neg_errno();
	return spill_store_locked(bp, value, size, token);
}

// Removes the stored value; -ENODATA when there is none.
static int
acl_remove(const std::string &bp)
{
	std::lock_guard<std::mutex> lock(g_acl_mutex);
	bool removed = false;
	int err = 0;
	if (lremovexattr(bp.c_str(), kStoreName) == 0)
		removed = true;
	else if (!means_absent(neg_errno()))
		err = neg_errno();
	std::string token;
	int r = read_spill_token(bp, token);
	if (r == 0) {
		removed = removed || g_spill.count(token) != 0;
		drop_spill(bp, token);
	} else if (!means_absent(r) && err == 0) {
		err = r;
	}
	if (removed)
		return 0;
	return err != 0 ? err : -ENODATA;
}

// ---------------------------------------------------------------------------
// Keeping ACLs (-o acls): a file or directory without a stored value reads
// as the trivial ACL of its mode, and a node created through the mount is
// given what it inherits from its parent directory.

using AclPtr = v4acl::acl_ptr;

// The stored value of acl; 0 or -errno.
static int
pack_value(const nfs4_acl *acl, std::vector<char> &out)
{
	void *buf = nullptr;
	size_t len = 0;
	if (acl_nfs4_xattr_pack(acl, &buf, &len) != 0)
		return neg_errno();
	out.assign(static_cast<char *>(buf), static_cast<char *>(buf) + len);
	std::free(buf);
	return 0;
}

// The ACL that a node of this mode gets from its parent's ACL (null for
// none): the mode's entries around whatever the parent passes on.
static AclPtr
inherited_acl(const nfs4_acl *parent, mode_t mode)
{
	bool is_dir = S_ISDIR(mode);
	AclPtr acl(nfs4_acl_new(is_dir));
	if (!acl ||
	    !calculate_inherited_acl(parent, acl.get(), mode, false, is_dir))
		return nullptr;
	// Nothing inherited: the ACL says no more than the mode.
	AclPtr trivial(nfs4_acl_new(is_dir));
	if (trivial &&
	    calculate_inherited_acl(nullptr, trivial.get(), mode, false,
	        is_dir) &&
	    nfs4_acl_equal(acl.get(), trivial.get()))
		acl->acl_flags = ACL_FLAG_TRIVIAL;
	return acl;
}

// The value of the served attribute: the stored one or, keeping ACLs, the
// trivial ACL of the mode. 0, -ENODATA or another -errno.
static int
acl_value(const std::string &bp, std::vector<char> &out)
{
	int r = acl_load(bp, out);
	if (r != -ENODATA || !g_opts.acls)
		return r;
	struct stat st;
	if (lstat(bp.c_str(), &st) != 0)
		return neg_errno();
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		return -ENODATA;
	AclPtr acl = inherited_acl(nullptr, st.st_mode);
	return acl ? pack_value(acl.get(), out) : -ENOMEM;
}

// Stores on a node just created what it inherits from its parent.
static int
inherit_from_parent(const std::string &bp)
{
	if (!g_opts.acls)
		return 0;
	struct stat st;
	if (lstat(bp.c_str(), &st) != 0)
		return neg_errno();
	std::string parent_bp = bp.substr(0, bp.rfind('/'));
	std::vector<char> raw;
	AclPtr parent;
	if (acl_value(parent_bp.empty() ? "/" : parent_bp, raw) == 0)
		parent.reset(acl_nfs4_xattr_load(raw.data(),
		    static_cast<uint32_t>(raw.size()), 1));
	// A parent whose value does not decode passes nothing on.
	AclPtr acl = inherited_acl(parent.get(), st.st_mode);
	if (!acl)
		return -ENOMEM;
	std::vector<char> value;
	int r = pack_value(acl.get(), value);
	return r != 0 ? r : acl_store(bp, value.data(), value.size(), 0);
}

// ---------------------------------------------------------------------------
// Nodes created through the mount.

// Gives a node just created through the mount to the calling user, as a
// local file system would; the daemon itself may be root. fd is the open
// node or -1. Returns 0 or -errno.
static int
adopt_new_node(const std::string &bp, int fd)
{
	if (!g_is_root)
		return 0;
	const fuse_context *ctx = fuse_get_context();
	gid_t gid = ctx->gid;
	// In a set-group-ID directory the backing file system has already
	// given the node the directory's group; keep it.
	std::string parent = bp.substr(0, bp.rfind('/'));
	struct stat pst;
	if (lstat(parent.empty() ? "/" : parent.c_str(), &pst) == 0 &&
	    (pst.st_mode & S_ISGID))
		gid = static_cast<gid_t>(-1);
	int r = fd >= 0 ? fchown(fd, ctx->uid, gid) :
	                  lchown(bp.c_str(), ctx->uid, gid);
	return r == 0 ? 0 : neg_errno();
}

// ---------------------------------------------------------------------------
// File system operations. Each returns 0 (or a count) or -errno of the
// backing call.

static void *
fs_init(fuse_conn_info *conn, fuse_config *cfg)
{
	(void)conn;
	cfg->use_ino = 1;
	// Tests change modes and attributes between calls, and may change the
	// backing tree directly: let the kernel cache nothing.
	cfg->attr_timeout = 0;
	cfg->entry_timeout = 0;
	cfg->negative_timeout = 0;
	return nullptr;
}

static int
fs_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
	// lstat: the kernel resolves symlinks itself.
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
	// Offsets of 0 make libfuse collect the whole listing in one call.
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
	// renameat2 so that RENAME_NOREPLACE / RENAME_EXCHANGE work too.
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
	// Create exclusively first, so that only a node this call made is
	// given to the caller; without O_EXCL an existing file is just opened.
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

// read/write may come without an open file (fi == nullptr).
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
	// Closing a duplicate reports deferred write errors and drops POSIX
	// locks, as close(2) on a local file would, while keeping fh open.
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

// Only the owner of a file, or root, may set or remove its value, as with
// the access lists of local file systems. The kernel leaves "system."
// attributes to the file system to check.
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

static int
fs_setxattr(const char *path, const char *name, const char *value, size_t size,
    int flags)
{
	if (std::strcmp(name, kAclName) != 0)
		return -EOPNOTSUPP;
	std::string bp = backing_path(path);
	int r = check_owner(bp);
	if (r != 0)
		return r;
	return acl_store(bp, value, size, flags);
}

// The peak in decimal; reading it starts a new count.
static int
read_peak(char *value, size_t size)
{
	char text[16];
	int len = std::snprintf(text, sizeof(text), "%d", g_peak.load());
	if (size == 0)
		return len;
	if (static_cast<size_t>(len) > size)
		return -ERANGE;
	std::memcpy(value, text, len);
	g_peak = 0;
	return len;
}

static int
fs_getxattr(const char *path, const char *name, char *value, size_t size)
{
	if (std::strcmp(name, kPeakName) == 0 && std::strcmp(path, "/") == 0)
		return read_peak(value, size);
	if (std::strcmp(name, kAclName) != 0)
		return -ENODATA;
	std::vector<char> stored;
	int r = acl_value(backing_path(path), stored);
	if (r != 0)
		return r;
	// The kernel's conventions: size 0 asks for the length.
	if (size == 0)
		return static_cast<int>(stored.size());
	if (stored.size() > size)
		return -ERANGE;
	if (!stored.empty())
		std::memcpy(value, stored.data(), stored.size());
	return static_cast<int>(stored.size());
}

static int
fs_listxattr(const char *path, char *list, size_t size)
{
	std::vector<char> stored;
	int r = acl_value(backing_path(path), stored);
	if (r == -ENODATA)
		return 0;
	if (r != 0)
		return r;
	// One NUL-terminated name; backing "user." attributes stay hidden.
	size_t need = std::strlen(kAclName) + 1;
	if (size == 0)
		return static_cast<int>(need);
	if (need > size)
		return -ERANGE;
	std::memcpy(list, kAclName, need);
	return static_cast<int>(need);
}

static int
fs_removexattr(const char *path, const char *name)
{
	if (std::strcmp(name, kAclName) != 0)
		return -ENODATA;
	std::string bp = backing_path(path);
	int r = check_owner(bp);
	if (r != 0)
		return r;
	return acl_remove(bp);
}

// Every request goes through here: counted while in flight, and delayed
// first with -o delay.  The multi-threaded loop serves requests at once, so
// a delayed mount answers many callers in parallel as a server does.
template <auto Op>
constexpr auto serve = [](auto... args) {
	int now = ++g_in_flight;
	for (int peak = g_peak.load();
	     now > peak && !g_peak.compare_exchange_weak(peak, now);) {
	}
	if (unsigned us = g_opts.delay_us; us != 0) {
		struct timespec ts = {static_cast<time_t>(us / 1000000),
		    static_cast<long>(us % 1000000) * 1000};
		while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
		}
	}
	auto r = Op(args...);
	--g_in_flight;
	return r;
};

static fuse_operations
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

// ---------------------------------------------------------------------------

static void
print_usage(FILE *out, const char *prog)
{
	std::fprintf(out,
	    "usage: %s BACKING MOUNTPOINT [options]\n"
	    "\n"
	    "Mirrors the directory BACKING at MOUNTPOINT and serves the extended\n"
	    "attribute %s, stored in each backing file's %s.\n"
	    "\n"
	    "    -o acls   keep an ACL for every file: one without a stored value\n"
	    "              reads as the trivial ACL of its mode, and a new file or\n"
	    "              directory inherits from its parent directory's ACL\n"
	    "    -o delay=MICROSECONDS\n"
	    "              every request waits this long before it is served, as\n"
	    "              on a remote file system; requests are served at once\n"
	    "\n",
	    prog, kAclName, kStoreName);
}

// Takes the first non-option argument as BACKING; the rest go to FUSE.
static int
opt_proc(void *data, const char *arg, int key, fuse_args *outargs)
{
	(void)data;
	(void)outargs;
	if (key == FUSE_OPT_KEY_NONOPT && g_backing.empty()) {
		g_backing = arg;
		return 0;
	}
	return 1;
}

int
main(int argc, char *argv[])
{
	fuse_args args = FUSE_ARGS_INIT(argc, argv);
	if (fuse_opt_parse(&args, &g_opts, kOptSpec, opt_proc) == -1)
		return 1;

	if (g_opts.show_help) {
		print_usage(stdout, argv[0]);
		fuse_opt_add_arg(&args, "--help");
		args.argv[0][0] =
		    '\0'; // fuse_main then prints only its options
	} else if (g_opts.show_version) {
		fuse_opt_add_arg(&args, "--version");
	} else {
		if (g_backing.empty()) {
			print_usage(stderr, argv[0]);
			fuse_opt_free_args(&args);
			return 1;
		}
		// Daemonising changes the working directory to "/".
		char *real = realpath(g_backing.c_str(), nullptr);
		struct stat st;
		if (real == nullptr || stat(real, &st) != 0 ||
		    !S_ISDIR(st.st_mode)) {
			std::fprintf(stderr, "%s: %s: %s\n", argv[0],
			    g_backing.c_str(),
			    real == nullptr ? std::strerror(errno) :
			                      "not a directory");
			std::free(real);
			fuse_opt_free_args(&args);
			return 1;
		}
		g_backing = std::strcmp(real, "/") == 0 ? "" : real;
		std::free(real);
		// Let the kernel check modes and owners against the caller, as
		// on a local file system; the daemon may be root.
		fuse_opt_add_arg(&args, "-odefault_permissions");
	}

	g_is_root = geteuid() == 0;
	// The kernel has already applied the caller's umask to modes.
	umask(0);
	fuse_operations ops = make_operations();
	int ret = fuse_main(args.argc, args.argv, &ops, nullptr);
	fuse_opt_free_args(&args);
	return ret;
}
