/* SPDX-License-Identifier: BSD-2-Clause */
/* One file whose ACL is being changed, through one descriptor. */
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "target.h"

namespace {

/* Set once the kernel has said it has no openat2. */
std::atomic<bool> no_openat2{false};

/* Whether an open that failed with this errno may still work as O_PATH. */
bool
path_may_do(int e)
{
	/*
	 * A file its owner may not read, or a socket, still has an ACL to
	 * change: open it as a path and reach the attribute through the
	 * descriptor's entry in /proc.
	 */
	return e == EACCES || e == EPERM || e == ENXIO;
}

/* The descriptors of a walk, closed whatever way it ends. */
struct walk_dirs {
	std::vector<int> fds;

	~walk_dirs()
	{
		for (int fd : fds)
			close(fd);
	}
	int top(int base) const { return fds.empty() ? base : fds.back(); }
	void pop()
	{
		close(fds.back());
		fds.pop_back();
	}
};

/* Opens name in dir as a directory to walk through, never a link. */
int
walk_into(int dir, const char *name)
{
	int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat st;
	int e = 0;
	if (fstat(fd, &st) != 0)
		e = errno;
	else if (S_ISLNK(st.st_mode))
		e = ELOOP;
	else if (!S_ISDIR(st.st_mode))
		e = ENOTDIR;
	if (e != 0) {
		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

} // namespace

int
open_no_links_by_walk(int dirfd, const char *path, bool beneath, int flags)
{
	walk_dirs dirs;
	const int base = dirfd;
	if (*path == '/') {
		if (beneath) {
			errno = EXDEV;
			return -1;
		}
		int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (root < 0)
			return -1;
		dirs.fds.push_back(root);
	}

	std::vector<std::string_view> parts;
	std::string_view rest(path);
	while (!rest.empty()) {
		size_t slash = rest.find('/');
		std::string_view part = rest.substr(0, slash);
		rest = slash == std::string_view::npos ? std::string_view() :
		                                         rest.substr(slash + 1);
		if (!part.empty() && part != ".")
			parts.push_back(part);
	}
	/* A final slash makes the last name one to walk through. */
	std::string_view last = ".";
	if (!parts.empty() && path[strlen(path) - 1] != '/') {
		last = parts.back();
		parts.pop_back();
	}

	/*
	 * Beneath dirfd, ".." goes back the way the walk came, so that it
	 * cannot climb out, whatever is renamed meanwhile.
	 */
	std::string name;
	for (std::string_view part : parts) {
		if (part == ".." && beneath) {
			if (dirs.fds.empty()) {
				errno = EXDEV;
				return -1;
			}
			dirs.pop();
			continue;
		}
		name.assign(part);
		int fd = walk_into(dirs.top(base), name.c_str());
		if (fd < 0)
			return -1;
		dirs.fds.push_back(fd);
	}
	if (last == ".." && beneath) {
		if (dirs.fds.empty()) {
			errno = EXDEV;
			return -1;
		}
		dirs.pop();
		last = ".";
	}
	name.assign(last);
	int fd = openat(dirs.top(base), name.c_str(), flags | O_NOFOLLOW);
	if (fd >= 0 && (flags & O_PATH) != 0) {
		/* O_PATH opens a link itself rather than failing. */
		struct stat st;
		if (fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
			int e = S_ISLNK(st.st_mode) ? ELOOP : errno;
			close(fd);
			errno = e;
			return -1;
		}
	}
	return fd;
}

int
open_no_links(int dirfd, const char *path, bool beneath, int flags)
{
	if (!no_openat2.load(std::memory_order_relaxed)) {
		struct open_how how = {};
		/* openat2 takes no flag that O_PATH would ignore. */
		how.flags = static_cast<uint64_t>((flags & O_PATH) != 0 ?
		        flags & (O_PATH | O_CLOEXEC) :
		        flags);
		how.resolve =
		    RESOLVE_NO_SYMLINKS | (beneath ? RESOLVE_BENEATH : 0);
		for (int tries = 0;; tries++) {
			long fd = syscall(SYS_openat2, dirfd, path, &how,
			    sizeof(how));
			if (fd >= 0)
				return static_cast<int>(fd);
			/*
			 * Beneath a root, a rename or mount anywhere during the
			 * look-up makes the kernel ask for another try; on a busy
			 * server it may keep asking, and the walk by components,
			 * which needs no quiet moment, takes over.
			 */
			if (errno != EAGAIN || !beneath)
				break;
			if (tries == 100)
				return open_no_links_by_walk(dirfd, path,
				    beneath, flags);
		}
		if (errno != ENOSYS)
			return -1;
		no_openat2.store(true, std::memory_order_relaxed);
	}
	return open_no_links_by_walk(dirfd, path, beneath, flags);
}

set_target::~set_target()
{
	if (fd_ >= 0)
		close(fd_);
}

int
set_target::open(int dirfd, const char *name, bool nofollow)
{
	/*
	 * Non-blocking, so that a FIFO does not wait for a writer; the
	 * attribute calls do not care how the file was opened.
	 */
	const int common = O_CLOEXEC | O_NOCTTY | (nofollow ? O_NOFOLLOW : 0);
	fd_ = openat(dirfd, name, O_RDONLY | O_NONBLOCK | common);
	bool path_only = false;
	if (fd_ < 0 && path_may_do(errno)) {
		fd_ = openat(dirfd, name, O_PATH | common);
		path_only = true;
	}
	return finish_open(path_only);
}

int
set_target::open_resolved(int dirfd, const char *path, bool beneath)
{
	fd_ = open_no_links(dirfd, path, beneath,
	    O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	bool path_only = false;
	if (fd_ < 0 && path_may_do(errno)) {
		fd_ = open_no_links(dirfd, path, beneath, O_PATH | O_CLOEXEC);
		path_only = true;
	}
	return finish_open(path_only);
}

int
set_target::finish_open(bool path_only)
{
	if (fd_ < 0)
		return -1;
	if (path_only) {
		path_only_ = true;
		snprintf(proc_path_, sizeof(proc_path_),
		    "/proc/thread-self/fd/%d", fd_);
	}
	if (fstat(fd_, &st_) != 0)
		return -1;
	if (S_ISLNK(st_.st_mode)) {
		errno = ELOOP;
		return -1;
	}
	return 0;
}

int
set_target::read_value()
{
	has_value_ = false;
	void *value;
	if (acl_nfs4_get_value(path_only_ ? proc_path_ : nullptr, fd_, &value,
	        &value_len_) != 0)
		return -1;
	value_.reset(static_cast<char *>(value));
	has_value_ = true;
	return 0;
}

int
set_target::write_acl(const nfs4_acl *acl)
{
	return path_only_ ? acl_nfs4_set_file(proc_path_, acl) :
	                    acl_nfs4_set_fd(fd_, acl);
}
