/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The stored value of the served attribute: the backing file's
 * "user.nfs4_acl_xdr" attribute.  Values the backing file system cannot
 * hold inline (ext4 keeps all of an inode's attributes in one block, about
 * 4 KiB) are kept in daemon memory; the backing file then carries
 * SPILL_XATTR with a random token naming the value.  Such values last only
 * as long as the mount.
 */
#include <errno.h>
#include <sys/random.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "backing.h"
#include "nfs4aclfs.h"

static constexpr const char *SPILL_XATTR = "user.nfs4aclfs.spill";

std::string backing_root;

/* Makes each attribute operation atomic. */
static std::mutex store_mutex;
static std::unordered_map<std::string, std::vector<char>> spilled_values;

std::string
backing_path(const char *path)
{
	return backing_root + path;
}

/* Reads a whole backing attribute into out; 0 or -errno. */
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
		/* It grew between the two calls; ask again. */
	}
}

/*
 * A missing attribute, or a backing file system (or file type, such as a
 * symlink) without user attributes, both mean "no value stored".
 */
static bool
means_absent(int err)
{
	return err == -ENODATA || err == -ENOTSUP;
}

/* The spill token recorded on the backing file, if any; 0, or -errno. */
static int
read_spill_token(const std::string &bp, std::string &token)
{
	std::vector<char> raw;
	int r = read_backing_xattr(bp, SPILL_XATTR, raw);
	if (r == 0)
		token.assign(raw.begin(), raw.end());
	return r;
}

/* As acl_load; the caller holds store_mutex. */
static int
acl_load_locked(const std::string &bp, std::vector<char> &out)
{
	int r = read_backing_xattr(bp, STORE_XATTR, out);
	if (r == 0 || !means_absent(r))
		return r;
	std::string token;
	r = read_spill_token(bp, token);
	if (r != 0)
		return means_absent(r) ? -ENODATA : r;
	auto it = spilled_values.find(token);
	/* A token left by an earlier mount names nothing any more. */
	if (it == spilled_values.end())
		return -ENODATA;
	out = it->second;
	return 0;
}

int
acl_load(const std::string &bp, std::vector<char> &out)
{
	std::lock_guard<std::mutex> lock(store_mutex);
	return acl_load_locked(bp, out);
}

/* True when the backing file system refused a value for its size. */
static bool
too_big_for_backing(int err)
{
	return err == ENOSPC || err == E2BIG || err == ERANGE;
}

static std::string
new_spill_token()
{
	/*
	 * Random, so that a token left behind by an earlier mount never
	 * names a value of this one.
	 */
	unsigned char bytes[16];
	size_t have = 0;
	while (have < sizeof bytes) {
		ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
		if (n > 0) {
			have += static_cast<size_t>(n);
		} else if (errno != EINTR) {
			return "pid" + std::to_string(getpid()) + "-" +
			    std::to_string(time(nullptr)) + "-" +
			    std::to_string(spilled_values.size());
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

/* Drops the spill token from the backing file and its value from memory. */
static void
drop_spill(const std::string &bp, const std::string &token)
{
	lremovexattr(bp.c_str(), SPILL_XATTR);
	spilled_values.erase(token);
}

/* Stores value under the spill scheme; the caller holds store_mutex. */
static int
spill_store_locked(const std::string &bp, const char *value, size_t size,
    const std::string &old_token)
{
	std::string token = new_spill_token();
	spilled_values[token].assign(value, value + size);
	int r =
	    lsetxattr(bp.c_str(), SPILL_XATTR, token.data(), token.size(), 0);
	if (r != 0 && too_big_for_backing(errno)) {
		/* An inline value may be taking the space the token needs. */
		lremovexattr(bp.c_str(), STORE_XATTR);
		r = lsetxattr(bp.c_str(), SPILL_XATTR, token.data(),
		    token.size(), 0);
	}
	if (r != 0) {
		int err = errno;
		spilled_values.erase(token);
		return -err;
	}
	lremovexattr(bp.c_str(), STORE_XATTR);
	if (!old_token.empty())
		spilled_values.erase(old_token);
	return 0;
}

int
acl_store(const std::string &bp, const char *value, size_t size, int flags)
{
	std::lock_guard<std::mutex> lock(store_mutex);
	std::string token;
	int r = read_spill_token(bp, token);
	if (r != 0 && !means_absent(r))
		return r;
	bool spilled = r == 0 && spilled_values.count(token) != 0;

	if (!spilled) {
		/*
		 * The common case: the backing attribute does all the work,
		 * flags included.
		 */
		if (lsetxattr(bp.c_str(), STORE_XATTR, value, size, flags) ==
		    0) {
			/* A stale token of an old mount. */
			if (r == 0)
				drop_spill(bp, token);
			return 0;
		}
		if (!too_big_for_backing(errno))
			return neg_errno();
		bool exists =
		    lgetxattr(bp.c_str(), STORE_XATTR, nullptr, 0) >= 0;
		if ((flags & XATTR_CREATE) && exists)
			return -EEXIST;
		if ((flags & XATTR_REPLACE) && !exists)
			return -ENODATA;
		return spill_store_locked(bp, value, size, r == 0 ? token : "");
	}

	if (flags & XATTR_CREATE)
		return -EEXIST;
	if (lsetxattr(bp.c_str(), STORE_XATTR, value, size, 0) == 0) {
		drop_spill(bp, token);
		return 0;
	}
	if (!too_big_for_backing(errno))
		return neg_errno();
	return spill_store_locked(bp, value, size, token);
}

int
acl_remove(const std::string &bp)
{
	std::lock_guard<std::mutex> lock(store_mutex);
	bool removed = false;
	int err = 0;
	if (lremovexattr(bp.c_str(), STORE_XATTR) == 0)
		removed = true;
	else if (!means_absent(neg_errno()))
		err = neg_errno();
	std::string token;
	int r = read_spill_token(bp, token);
	if (r == 0) {
		removed = removed || spilled_values.count(token) != 0;
		drop_spill(bp, token);
	} else if (!means_absent(r) && err == 0) {
		err = r;
	}
	if (removed)
		return 0;
	return err != 0 ? err : -ENODATA;
}
