/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Keeping ACLs (-o acls): a file or directory without a stored value reads
 * as the trivial ACL of its mode, and a node created through the mount is
 * given what it inherits from its parent directory.  Without -o acls both
 * leave the stored values as they are.
 */
#ifndef NFS4ACLFS_ACL_EMULATION_H
#define NFS4ACLFS_ACL_EMULATION_H

#include <string>
#include <vector>

/*
 * The value of the served attribute: the stored one or, keeping ACLs, the
 * trivial ACL of the mode.  0, -ENODATA or another -errno.
 */
int acl_value(const std::string &bp, std::vector<char> &out);
/* Stores on a node just created what it inherits from its parent. */
int inherit_from_parent(const std::string &bp);

#endif
