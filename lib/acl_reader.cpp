/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The attribute reader: fetches "system.nfs4_acl_xdr" by path or
 * descriptor, with the status of the same file, and hands the value to
 * the decoder.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "v4acl.h"
#include "v4acl.hpp"
#include "warn.h"

using v4acl::detail::warnx_keep_errno;

using buffer_ptr = v4acl::malloc_ptr<char>;

/* What the calls of one read gave, before any message (see read_raw). */
struct nfs4_file_read {
	ssize_t len = -1;
	int read_err = 0;
	bool exact = false;
	int query = -1;
	int query_err = 0;
	buffer_ptr big;
	int len2 = -1;
	int read2_err = 0;
	bool stat_done = false;
	int stat_err = 0;
	struct stat st {};
	/* Written by the read before anything reads it: left unzeroed. */
	char buf[NFS4_XATTR_MAX_SIZE];

	void reset()
	{
		len = -1;
		read_err = 0;
		exact = false;
		query = -1;
		query_err = 0;
		big.reset();
		len2 = -1;
		read2_err = 0;
		stat_done = false;
		stat_err = 0;
	}
};

namespace {

void
warn_keep_errno(const char *msg)
{
	warnx_keep_errno("%s", msg);
}

/*
 * Where the value and the status come from: the path, a descriptor of the
 * caller's, or a descriptor opened on the path (O_PATH), whose attribute is
 * read through /proc/thread-self/fd/N because fgetxattr refuses such
 * descriptors.  The thread's own directory, not the process's: a thread
 * with a descriptor table of its own (unshare CLONE_FILES) would reach
 * another file through /proc/self.
 */
struct source {
	const char *path = nullptr;
	int fd = -1;
	char proc[32] = "";
	/* Status already taken through the O_PATH descriptor. */
	const struct stat *known = nullptr;

	ssize_t get(void *buf, size_t size) const
	{
		if (proc[0] != '\0')
			return getxattr(proc, NFS4_ACL_XATTR, buf, size);
		if (path != nullptr)
			return getxattr(path, NFS4_ACL_XATTR, buf, size);
		return fgetxattr(fd, NFS4_ACL_XATTR, buf, size);
	}

	int status(struct stat *st) const
	{
		if (known != nullptr) {
			*st = *known;
			return 0;
		}
		return path != nullptr ? stat(path, st) : fstat(fd, st);
	}
};

/*
 * The system calls of one read, in the order the reader makes them, and
 * what they gave.  Every valid value fits the buffer of the largest valid
 * size, so one call reads it where every call is a round trip; only a
 * larger value (ERANGE) takes the exact sequence, size query then read.
 */
void
read_raw(const source &src, nfs4_file_read *r)
{
	r->reset();
	r->len = src.get(r->buf, sizeof(r->buf));
	if (r->len < 0) {
		r->read_err = errno;
		if (r->read_err != ERANGE)
			return;
		r->exact = true;
		r->query = static_cast<int>(src.get(nullptr, 0));
		if (r->query < 0) {
			r->query_err = errno;
			return;
		}
		/* An empty value still gets a buffer and goes on to the size rule. */
		r->big.reset(
		    static_cast<char *>(malloc(r->query > 0 ? r->query : 1)));
		if (!r->big)
			return;
		r->len2 = static_cast<int>(src.get(r->big.get(), r->query));
		if (r->len2 < 0) {
			r->read2_err = errno;
			return;
		}
		/*
		 * With a queried size of 0 the second call is a query too, and
		 * it reports a value that has grown since without failing.
		 */
		if (r->len2 > r->query)
			return;
	}
	r->stat_done = true;
	r->stat_err = src.status(&r->st) != 0 ? errno : 0;
}

/* Whether the calls of r read a value and took a status. */
bool
read_whole(const nfs4_file_read *r)
{
	return r->stat_done && r->stat_err == 0;
}

bool
same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/*
 * File systems where every call is a round trip, so that the status and
 * the value are best taken through one descriptor (three requests instead
 * of a path walk for each of four).  Elsewhere the calls are cheap and the
 * reader brackets the read between two stat calls instead.
 */
bool
is_remote_type(unsigned long type)
{
	switch (type) {
	case 0x65735546: /* FUSE */
	case 0x6969:     /* NFS */
	case 0x517B:     /* SMB */
	case 0xFF534D42: /* CIFS */
	case 0xFE534D42: /* SMB2 */
	case 0x00C36400: /* Ceph */
	case 0x01021997: /* 9P */
	case 0x5346414F: /* AFS */
	case 0x73757245: /* Coda */
		return true;
	default:
		return false;
	}
}

/*
 * Decided once per device and thread: the few devices of a run are
 * remembered, and the way the last file was read is tried first.
 */
struct device_kind {
	dev_t dev;
	bool remote;
};
constexpr size_t KNOWN_DEVICES = 8;
thread_local device_kind known_devices[KNOWN_DEVICES];
thread_local size_t known_count;
thread_local bool last_remote;

bool
device_is_remote(dev_t dev, const char *path, int fd)
{
	for (size_t i = 0; i < known_count && i < KNOWN_DEVICES; i++)
		if (known_devices[i].dev == dev)
			return known_devices[i].remote;
	struct statfs sf;
	int saved = errno;
	bool remote = (fd >= 0 ? fstatfs(fd, &sf) : statfs(path, &sf)) == 0 &&
	    is_remote_type(static_cast<unsigned long>(sf.f_type));
	errno = saved;
	known_devices[known_count++ % KNOWN_DEVICES] = {dev, remote};
	return remote;
}

/* Whether /proc/thread-self/fd reaches the files of descriptors: -1 not
 * known. */
std::atomic<int> proc_usable{-1};

bool
have_proc_fds()
{
	int known = proc_usable.load(std::memory_order_relaxed);
	if (known < 0) {
		int saved = errno;
		known = access("/proc/thread-self/fd", F_OK) == 0;
		errno = saved;
		proc_usable.store(known, std::memory_order_relaxed);
	}
	return known != 0;
}

/*
 * Opens of a path being replaced that a FUSE or NFS client may refuse with
 * ESTALE (it still held the file that was there) before one succeeds.
 */
constexpr int STALE_TRIES = 4;

/*
 * An O_PATH descriptor of path and its status, or -1.  A stale answer
 * means that the path was replaced meanwhile: opening it again reaches the
 * file that is there now.
 */
int
open_handle(const char *path, struct stat *st)
{
	for (int i = 0; i < STALE_TRIES; i++) {
		int fd = open(path, O_PATH | O_CLOEXEC);
		if (fd < 0) {
			if (errno == ESTALE)
				continue;
			return -1;
		}
		if (fstat(fd, st) == 0)
			return fd;
		int err = errno;
		close(fd);
		if (err != ESTALE)
			return -1;
	}
	return -1;
}

/*
 * Reads through an O_PATH descriptor: the value and the status are those
 * of the one file it holds.  false when that cannot be done (the path does
 * not open, or /proc is absent), and then r is untouched.
 */
bool
read_by_handle(const char *path, nfs4_file_read *r)
{
	if (!have_proc_fds())
		return false;
	int saved = errno;
	struct stat st;
	int fd = open_handle(path, &st);
	if (fd < 0) {
		errno = saved;
		return false;
	}
	last_remote = device_is_remote(st.st_dev, nullptr, fd);

	source src;
	src.known = &st;
	snprintf(src.proc, sizeof(src.proc), "/proc/thread-self/fd/%d", fd);
	read_raw(src, r);
	close(fd);
	errno = saved;
	return true;
}

/*
 * Reads through a descriptor opened for reading, where calls are cheap
 * and fgetxattr takes it directly.  Only a regular file or a directory is
 * opened so (as a directory, for one): opening a device or a FIFO can have
 * effects of its own.  false when that cannot be done (another kind of
 * file, no permission to open it), and then r is untouched.
 */
bool
read_by_open(const char *path, const struct stat &seen, nfs4_file_read *r)
{
	int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
	if (S_ISDIR(seen.st_mode))
		flags |= O_DIRECTORY;
	else if (!S_ISREG(seen.st_mode))
		return false;
	int saved = errno;
	int fd = open(path, flags);
	if (fd < 0) {
		errno = saved;
		return false;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		close(fd);
		errno = saved;
		return false;
	}
	source src;
	src.fd = fd;
	src.known = &st;
	read_raw(src, r);
	close(fd);
	errno = saved;
	return true;
}

/* Attempts of the bracketed read, the last resort without /proc. */
constexpr int BRACKET_TRIES = 4;

/*
 * The value and the status of the one file that path names while they
 * are read, even while the path is replaced (a link flipped, a save by
 * rename): both come through one descriptor of that file.  A path that
 * fails to resolve makes the plain sequence, which meets the same failure
 * with the same messages.
 */
void
read_path(const char *path, nfs4_file_read *r)
{
	source plain;
	plain.path = path;
	if (last_remote && read_by_handle(path, r))
		return;

	struct stat before;
	int tries = 1;
	while (stat(path, &before) != 0) {
		/* Replaced while it was looked up: look again. */
		if (errno == ESTALE && tries++ < STALE_TRIES)
			continue;
		read_raw(plain, r);
		return;
	}
	last_remote = device_is_remote(before.st_dev, path, -1);
	if (last_remote) {
		/* Opening for reading would cost requests of its own. */
		if (read_by_handle(path, r))
			return;
	} else if (read_by_open(path, before, r) || read_by_handle(path, r)) {
		return;
	}

	/*
	 * No descriptor reads the attribute here: bracket the read between
	 * two stat calls of the same file, which catches any replacement but
	 * one reverted within the read.
	 */
	for (int i = 0; i < BRACKET_TRIES; i++) {
		read_raw(plain, r);
		struct stat after;
		if (read_whole(r)) {
			after = r->st;
		} else if (r->stat_done || stat(path, &after) != 0) {
			/* The status itself failed, or the path is gone. */
			return;
		}
		if (same_file(before, after))
			return;
		before = after;
	}
}

/*
 * What the reader gives for the calls of r: the ACL and the status, or
 * null with the messages and errno of the call that failed.  path names
 * the operand in messages; null when the calls were made on a descriptor.
 */
nfs4_acl *
load_read(const nfs4_file_read *r, const char *path, struct stat *st)
{
	const char *value = r->buf;
	int len = static_cast<int>(r->len);
	if (r->len < 0 && !r->exact) {
		errno = r->read_err;
		/* A file without an NFSv4 ACL is not worth a message. */
		if (errno != ENODATA)
			warn_keep_errno("Failed to get NFSv4 ACL");
		return nullptr;
	}
	if (r->exact) {
		if (r->query < 0) {
			errno = r->query_err;
			if (errno != ENODATA)
				warn_keep_errno("Failed to get NFSv4 ACL");
			return nullptr;
		}
		if (!r->big) {
			errno = ENOMEM;
			warn_keep_errno("Failed to allocate memory");
			return nullptr;
		}
		if (r->len2 < 0) {
			errno = r->read2_err;
			if (errno != ENODATA)
				warn_keep_errno("Failed to get NFSv4 ACL");
			return nullptr;
		}
		if (r->len2 > r->query) {
			errno = ERANGE;
			warn_keep_errno("Failed to get NFSv4 ACL");
			return nullptr;
		}
		value = r->big.get();
		len = r->len2;
	}
	if (r->stat_err != 0) {
		errno = r->stat_err;
		if (path != nullptr)
			warnx_keep_errno("%s: stat() failed", path);
		else
			warn_keep_errno("fstat() failed");
		return nullptr;
	}
	*st = r->st;
	int is_dir = (st->st_mode & S_IFMT) == S_IFDIR;
	nfs4_acl *acl =
	    acl_nfs4_xattr_load(value, static_cast<uint32_t>(len), is_dir);
	if (acl == nullptr)
		warn_keep_errno("acl_nfs4_xattr_load() failed");
	return acl;
}

nfs4_acl *
get_acl_path(const char *path, struct stat *st)
{
	nfs4_file_read r;
	read_path(path, &r);
	return load_read(&r, path, st);
}

nfs4_acl *
get_acl_fd(int fd, struct stat *st)
{
	source src;
	src.fd = fd;
	nfs4_file_read r;
	read_raw(src, &r);
	return load_read(&r, nullptr, st);
}

nfs4_acl *
from_xattr(const char *path, int fd, const void *buf, int len, struct stat *st)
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

/* Attempts of acl_nfs4_get_value at a value that keeps growing. */
constexpr int GROWING_TRIES = 8;

extern "C" int
acl_nfs4_get_value(const char *path, int fd, void **value, size_t *len)
{
	if (value == nullptr || len == nullptr) {
		errno = EINVAL;
		return -1;
	}
	if (path == nullptr && fd < 0) {
		errno = EBADF;
		return -1;
	}
	source src;
	src.path = path;
	src.fd = fd;
	/* Every valid value fits; a larger one is read whole all the same. */
	size_t size = NFS4_XATTR_MAX_SIZE;
	buffer_ptr buf;
	for (int tries = 0; tries < GROWING_TRIES; tries++) {
		/* An empty value still gets a buffer of its own. */
		buf.reset(static_cast<char *>(malloc(size)));
		if (!buf) {
			errno = ENOMEM;
			return -1;
		}
		ssize_t got = src.get(buf.get(), size);
		if (got >= 0) {
			*value = buf.release();
			*len = static_cast<size_t>(got);
			return 0;
		}
		if (errno != ERANGE)
			break;
		/* Grown past the buffer: ask its size, then read again. */
		got = src.get(nullptr, 0);
		if (got < 0)
			break;
		size = static_cast<size_t>(got) + 1;
	}
	/* Releasing the buffer must not lose the system's reason. */
	int saved = errno;
	buf.reset();
	errno = saved;
	return -1;
}

namespace {

/* Closes a descriptor of the reader's own when it goes out of scope. */
struct own_fd {
	int fd = -1;
	~own_fd()
	{
		if (fd >= 0) {
			int saved = errno;
			close(fd);
			errno = saved;
		}
	}
};

/*
 * The value of the file open as fd, whose status is st, when fd itself
 * cannot read it (an O_PATH descriptor and no /proc): a directory is
 * opened again through fd, a regular file by name as it was first opened
 * (nofollow), and its status taken anew, so that value and status still
 * belong together.
 */
int
value_without_proc(int dirfd, const char *name, bool nofollow, int fd,
    struct stat *st, void **value, size_t *len)
{
	own_fd again;
	if (S_ISDIR(st->st_mode))
		again.fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	else if (S_ISREG(st->st_mode) && name != nullptr)
		again.fd = openat(dirfd, name,
		    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
		        (nofollow ? O_NOFOLLOW : 0));
	else {
		errno = EBADF;
		return -1;
	}
	if (again.fd < 0 || fstat(again.fd, st) != 0)
		return -1;
	return acl_nfs4_get_value(nullptr, again.fd, value, len);
}

} // namespace

extern "C" int
acl_nfs4_get_valueat(int dirfd, const char *name, int flags, void **value,
    size_t *len, struct stat *st)
{
	if (name == nullptr || value == nullptr || len == nullptr ||
	    (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0) {
		errno = EINVAL;
		return -1;
	}
	const bool itself = name[0] == '\0' && (flags & AT_EMPTY_PATH) != 0;
	own_fd opened;
	if (!itself) {
		/*
		 * As a path: nothing is opened for reading, which a device or a
		 * FIFO could take as a request of its own.  A stale answer means
		 * that name was replaced meanwhile: the next open reaches the
		 * file that is there now.
		 */
		const int how = O_PATH | O_CLOEXEC |
		    ((flags & AT_SYMLINK_NOFOLLOW) != 0 ? O_NOFOLLOW : 0);
		for (int i = 0; i < STALE_TRIES; i++) {
			opened.fd = openat(dirfd, name, how);
			if (opened.fd >= 0 || errno != ESTALE)
				break;
		}
		if (opened.fd < 0)
			return -1;
	}
	const int fd = itself ? dirfd : opened.fd;
	struct stat own;
	struct stat *status = st != nullptr ? st : &own;
	if (fstat(fd, status) != 0)
		return -1;
	if (S_ISLNK(status->st_mode)) {
		/* Reached only where a link is not to be followed. */
		errno = ELOOP;
		return -1;
	}
	/*
	 * A descriptor of the caller's may read the value itself; an O_PATH
	 * one refuses (EBADF) at once, without a request to the file system.
	 */
	if (itself) {
		int r = acl_nfs4_get_value(nullptr, fd, value, len);
		if (r == 0 || errno != EBADF)
			return r;
	}
	if (!have_proc_fds())
		return value_without_proc(dirfd, itself ? nullptr : name,
		    (flags & AT_SYMLINK_NOFOLLOW) != 0, fd, status, value, len);
	char proc[32];
	snprintf(proc, sizeof(proc), "/proc/thread-self/fd/%d", fd);
	return acl_nfs4_get_value(proc, -1, value, len);
}

extern "C" nfs4_acl *
acl_nfs4_get_file(const char *path)
{
	if (path == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	struct stat st;
	return get_acl_path(path, &st);
}

extern "C" nfs4_acl *
acl_nfs4_get_file_stat(const char *path, struct stat *st)
{
	if (path == nullptr || st == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	return get_acl_path(path, st);
}

extern "C" nfs4_acl *
acl_nfs4_get_fd(int fd)
{
	v4acl::detail::note_keep_errno("namespace: %s\n", NFS4_ACL_XATTR);
	if (fd == -1) {
		errno = EINVAL;
		return nullptr;
	}
	struct stat st;
	return get_acl_fd(fd, &st);
}

namespace {

/*
 * The record freed last in this thread, kept for its next read: a record
 * holds a value of the largest valid size, and reading one file after
 * another would take that block from the allocator and give it back for
 * every file.
 */
struct kept_record {
	nfs4_file_read *r = nullptr;
	~kept_record() { delete r; }
};
thread_local kept_record kept;

nfs4_file_read *
new_record()
{
	nfs4_file_read *r = kept.r;
	if (r == nullptr)
		return new (std::nothrow) nfs4_file_read;
	kept.r = nullptr;
	r->reset();
	r->st = {};
	return r;
}

void
free_record(nfs4_file_read *r)
{
	if (r == nullptr || kept.r != nullptr) {
		delete r;
		return;
	}
	r->big.reset();
	kept.r = r;
}

} // namespace

extern "C" nfs4_file_read *
acl_nfs4_read_file(const char *path)
{
	if (path == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	nfs4_file_read *r = new_record();
	if (r == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}
	read_path(path, r);
	return r;
}

extern "C" nfs4_acl *
acl_nfs4_load_read(nfs4_file_read *read, const char *path, struct stat *st)
{
	if (read == nullptr || path == nullptr || st == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	nfs4_acl *acl = load_read(read, path, st);
	int saved = errno;
	free_record(read);
	errno = saved;
	return acl;
}

extern "C" int
acl_nfs4_read_value(const nfs4_file_read *read, const void **value,
    uint32_t *size, struct stat *st)
{
	if (read == nullptr || value == nullptr || size == nullptr ||
	    st == nullptr) {
		errno = EINVAL;
		return -1;
	}
	/* load_read's plain case: one call read the value, then the status. */
	if (read->exact || read->len < 0 || !read_whole(read))
		return 0;
	*value = read->buf;
	*size = static_cast<uint32_t>(read->len);
	*st = read->st;
	return 1;
}

extern "C" void
acl_nfs4_file_read_free(nfs4_file_read *read)
{
	int saved = errno;
	free_record(read);
	errno = saved;
}

extern "C" nfs4_acl *
acl_nfs4_from_xattr(const char *path, int fd, const void *buf, int len)
{
	struct stat st;
	return from_xattr(path, fd, buf, len, &st);
}
