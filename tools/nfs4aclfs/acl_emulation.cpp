/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Keeping ACLs (-o acls): the trivial ACL of a node's mode, and what a new
 * node inherits, built with the library as a file system keeping ACLs
 * would build them.
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "acl_emulation.h"
#include "backing.h"
#include "nfs4aclfs.h"
#include "v4acl.h"
#include "v4acl.hpp"

using v4acl::acl_ptr;

/* The stored value of acl; 0 or -errno. */
static int
pack_value(const nfs4_acl *acl, std::vector<char> &out)
{
	void *buf = nullptr;
	size_t len = 0;
	if (acl_nfs4_xattr_pack(acl, &buf, &len) != 0)
		return neg_errno();
	out.assign(static_cast<char *>(buf), static_cast<char *>(buf) + len);
	free(buf);
	return 0;
}

/*
 * The ACL that a node of this mode gets from its parent's ACL (null for
 * none): the mode's entries around whatever the parent passes on.
 */
static acl_ptr
inherited_acl(const nfs4_acl *parent, mode_t mode)
{
	bool is_dir = S_ISDIR(mode);
	acl_ptr acl(nfs4_acl_new(is_dir));
	if (!acl ||
	    !calculate_inherited_acl(parent, acl.get(), mode, false, is_dir))
		return nullptr;
	/* Nothing inherited: the ACL says no more than the mode. */
	acl_ptr trivial(nfs4_acl_new(is_dir));
	if (trivial &&
	    calculate_inherited_acl(nullptr, trivial.get(), mode, false,
	        is_dir) &&
	    nfs4_acl_equal(acl.get(), trivial.get()))
		acl->acl_flags = ACL_FLAG_TRIVIAL;
	return acl;
}

int
acl_value(const std::string &bp, std::vector<char> &out)
{
	int r = acl_load(bp, out);
	if (r != -ENODATA || !opts.acls)
		return r;
	struct stat st;
	if (lstat(bp.c_str(), &st) != 0)
		return neg_errno();
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		return -ENODATA;
	acl_ptr acl = inherited_acl(nullptr, st.st_mode);
	return acl ? pack_value(acl.get(), out) : -ENOMEM;
}

int
inherit_from_parent(const std::string &bp)
{
	if (!opts.acls)
		return 0;
	struct stat st;
	if (lstat(bp.c_str(), &st) != 0)
		return neg_errno();
	std::string parent_bp = bp.substr(0, bp.rfind('/'));
	std::vector<char> raw;
	acl_ptr parent;
	if (acl_value(parent_bp.empty() ? "/" : parent_bp, raw) == 0)
		parent.reset(acl_nfs4_xattr_load(raw.data(),
		    static_cast<uint32_t>(raw.size()), 1));
	/* A parent whose value does not decode passes nothing on. */
	acl_ptr acl = inherited_acl(parent.get(), st.st_mode);
	if (!acl)
		return -ENOMEM;
	std::vector<char> value;
	int r = pack_value(acl.get(), value);
	return r != 0 ? r : acl_store(bp, value.data(), value.size(), 0);
}
