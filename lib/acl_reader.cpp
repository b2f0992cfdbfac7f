/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The attribute reader: fetches "system.nfs4_acl_xdr" by path or
 * descriptor, applies the size rule and decodes the XDR value into an ACL.
 */
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <memory>

#include <rpc/xdr.h>

#include "v4acl.h"
#include "v4acl_internal.h"
#include "v4acl_owners.h"

namespace {

using buffer_ptr = v4acl::malloc_ptr<char>;
using v4acl::acl_ptr;

/* The scratch record and whatever array the XDR layer gave it. */
struct scratch_deleter {
	void operator()(xattr_acl *x) const
	{
		xdr_free(reinterpret_cast<xdrproc_t>(xdr_acl_record),
		    reinterpret_cast<char *>(x));
		free(x);
	}
};
using scratch_ptr = std::unique_ptr<xattr_acl, scratch_deleter>;

/* warnx may touch errno; callers need the one that caused the failure. */
void
warn_keep_errno(const char *msg)
{
	int saved = errno;
	warnx("%s", msg);
	errno = saved;
}

uint32_t
be32(const unsigned char *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
	    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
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
			int saved = errno;
			warnx("%s: stat() failed", path);
			errno = saved;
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
xdr_ace_record(XDR *xdrs, xattr_ace *ace)
{
	return xdr_u_int(xdrs, &ace->type) && xdr_u_int(xdrs, &ace->flags) &&
	    xdr_u_int(xdrs, &ace->who_flags) &&
	    xdr_u_int(xdrs, &ace->access_mask) && xdr_u_int(xdrs, &ace->who);
}

extern "C" int
xdr_acl_record(XDR *xdrs, xattr_acl *acl)
{
	if (!xdr_u_int(xdrs, &acl->acl_flags))
		return 0;
	return xdr_array(xdrs, reinterpret_cast<char **>(&acl->aces.aces_val),
	    &acl->aces.aces_len, ~0u, sizeof(xattr_ace),
	    reinterpret_cast<xdrproc_t>(xdr_ace_record));
}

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
	fprintf(stderr, "namespace: %s\n", NFS4_ACL_XATTR);
	struct stat st;
	return get_acl(nullptr, fd, &st);
}

extern "C" nfs4_acl *
acl_nfs4_from_xattr(const char *path, int fd, const void *buf, int len)
{
	struct stat st;
	return from_xattr(path, fd, buf, len, &st);
}

extern "C" nfs4_acl *
acl_nfs4_xattr_load(const void *buf, uint32_t size, int is_dir)
{
	if (size > NFS4_XATTR_MAX_SIZE) {
		errno = E2BIG;
		return nullptr;
	}
	if (size < NFS4_XATTR_MIN_SIZE ||
	    (size - NFS4_XATTR_HEAD_SIZE) % NFS4_XATTR_ACE_SIZE != 0) {
		fprintf(stderr, "xattr size: %d is invalid\n",
		    static_cast<int>(size));
		errno = EINVAL;
		return nullptr;
	}
	const uint32_t n =
	    (size - NFS4_XATTR_HEAD_SIZE) / NFS4_XATTR_ACE_SIZE;

	acl_ptr acl(nfs4_acl_new(is_dir));
	if (!acl) {
		errno = ENOMEM;
		return nullptr;
	}
	scratch_ptr scratch(
	    static_cast<xattr_acl *>(calloc(1, sizeof(xattr_acl))));
	if (!scratch) {
		errno = ENOMEM;
		return nullptr;
	}

	/*
	 * A length word beyond the records present cannot decode; refusing
	 * it here spares the XDR layer an allocation sized by a corrupt word
	 * (up to 4 GiB) before it finds the data missing.  The array is
	 * ours, sized by the value, so that the XDR layer decodes into it
	 * and has nothing of its own to allocate (or to complain about).
	 */
	const auto *bytes = static_cast<const unsigned char *>(buf);
	if (be32(bytes + 4) > n) {
		errno = ENOMEM;
		return nullptr;
	}
	scratch->aces.aces_val =
	    static_cast<xattr_ace *>(calloc(n, sizeof(xattr_ace)));
	if (scratch->aces.aces_val == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}

	XDR xdrs;
	xdrmem_create(&xdrs,
	    const_cast<char *>(static_cast<const char *>(buf)), size,
	    XDR_DECODE);
	if (!xdr_acl_record(&xdrs, scratch.get())) {
		errno = ENOMEM;
		return nullptr;
	}

	/* Trailing bytes that no record claims make the value corrupt. */
	if (scratch->aces.aces_len != n) {
		errno = EINVAL;
		return nullptr;
	}

	acl->acl_flags = scratch->acl_flags;
	for (uint32_t i = 0; i < n; i++) {
		const xattr_ace &rec = scratch->aces.aces_val[i];
		uint32_t tag;
		int32_t id;
		if (rec.who_flags & ACE_WHO_SPECIAL) {
			if (rec.who < ACE_TAG_OWNER || rec.who > ACE_TAG_EVERYONE) {
				fprintf(stderr, "Unknown id: 0x%08x\n", rec.who);
				errno = EINVAL;
				return nullptr;
			}
			tag = rec.who;
			id = -1;
		} else {
			tag = ACE_TAG_ID;
			id = static_cast<int32_t>(rec.who);
		}
		nfs4_ace *ace = nfs4_ace_new(is_dir, rec.type, rec.flags,
		    rec.access_mask, tag, id);
		if (ace == nullptr)
			return nullptr;
		if (nfs4_acl_insert(acl.get(), ace, acl->naces) != 0) {
			free(ace);
			return nullptr;
		}
	}
	return acl.release();
}
