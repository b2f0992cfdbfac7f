/* SPDX-License-Identifier: BSD-2-Clause */
/* One file whose ACL is being changed, through one descriptor. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "target.h"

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
	if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == ENXIO)) {
		/*
		 * A file its owner may not read, or a socket, still has an ACL
		 * to change: open it as a path and reach the attribute through
		 * the descriptor's entry in /proc.
		 */
		fd_ = openat(dirfd, name, O_PATH | common);
		if (fd_ >= 0) {
			path_only_ = true;
			snprintf(proc_path_, sizeof(proc_path_),
			    "/proc/self/fd/%d", fd_);
		}
	}
	if (fd_ < 0)
		return -1;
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
