/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * One file whose ACL is being changed: opened once, and read, stat'ed and
 * written through that one descriptor, so that what is computed from a
 * file is written to the same file even while its path is replaced.
 */
#ifndef SETNFS4ACL_TARGET_H
#define SETNFS4ACL_TARGET_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#include "v4acl.h"
#include "v4acl.hpp"

class set_target {
public:
	set_target() = default;
	set_target(const set_target &) = delete;
	set_target &operator=(const set_target &) = delete;
	~set_target();

	/*
	 * Opens name (relative to dirfd) without following a final symbolic
	 * link when nofollow is set, and takes its status.  0, or -1 with
	 * errno (ELOOP for a symbolic link under nofollow).
	 */
	int open(int dirfd, const char *name, bool nofollow);
	/*
	 * Opens path (relative to dirfd) with no symbolic link in any of its
	 * components, and when beneath is set without ever leaving dirfd,
	 * and takes its status.  0, or -1 with errno: ELOOP where a symbolic
	 * link is met, EXDEV where a ".." would climb out of dirfd.
	 */
	int open_resolved(int dirfd, const char *path, bool beneath);
	/* Reads the stored value; 0, or -1 with errno (ENODATA: none). */
	int read_value();
	/* Stores acl whole with one call; 0, or -1 with errno. */
	int write_acl(const nfs4_acl *acl);

	int fd() const { return fd_; }
	/* Hands the descriptor over to the caller, who closes it. */
	int release_fd()
	{
		int fd = fd_;
		fd_ = -1;
		return fd;
	}
	const struct stat &status() const { return st_; }
	bool is_dir() const { return S_ISDIR(st_.st_mode); }
	bool has_value() const { return has_value_; }
	std::string_view value() const
	{
		return {value_.get(), has_value_ ? value_len_ : 0};
	}

private:
	/* The status of the descriptor just opened; 0, or -1 with errno. */
	int finish_open(bool path_only);

	int fd_ = -1;
	/*
	 * Opened with O_PATH: attribute calls go through the opening thread's
	 * /proc/thread-self/fd, which restore threads with descriptor tables
	 * of their own need.
	 */
	bool path_only_ = false;
	struct stat st_ {};
	bool has_value_ = false;
	v4acl::malloc_ptr<char> value_;
	size_t value_len_ = 0;
	char proc_path_[32];
};

/*
 * Opens path as open_resolved does, with the flags of openat: through
 * openat2 where the kernel has it, else component by component.  The
 * descriptor, or -1 with errno.
 */
int open_no_links(int dirfd, const char *path, bool beneath, int flags);

/*
 * The same by the walk alone, which kernels without openat2 take; here
 * for the tests, which hold the two to the same results.
 */
int open_no_links_by_walk(int dirfd, const char *path, bool beneath, int flags);

#endif
