/* SPDX-License-Identifier: BSD-2-Clause */
/* The operations of setnfs4acl: what a file's new ACL is. */
#ifndef SETNFS4ACL_SET_OPS_H
#define SETNFS4ACL_SET_OPS_H

#include <sys/stat.h>

#include <string>

#include "v4acl.h"
#include "v4acl.hpp"

enum class set_op {
	none,	   /* --acl-flags alone, or --propagate alone */
	set,	   /* -s, --set-file */
	add,	   /* -a POSITION */
	remove,	   /* -x ACL, -X */
	remove_at, /* -x POSITION */
	modify,	   /* -m, -M */
	strip,	   /* -b */
};

struct set_request {
	set_op op = set_op::none;
	/* The given entries, parsed for a directory. */
	v4acl::acl_ptr entries;
	uint32_t position = 0;
	bool acl_flags_given = false;
	uint32_t acl_flags = 0;
};

/* Whether the operation starts from the file's current entries. */
bool needs_current(const set_request &req);

/*
 * The new ACL of a file with status st and current ACL current (null when
 * it has none; the flag word of its stored value in current_flags).  With
 * beneath, the file is a non-directory found under a directory operand:
 * inheritance flags of the given entries are dropped and inherit-only
 * entries left out.  Null with the reason in why.
 */
v4acl::acl_ptr compute_acl(const set_request &req, const nfs4_acl *current,
    uint32_t current_flags, const struct stat &st, bool beneath,
    std::string &why);

/*
 * Whether a file of this kind can hold acl; false with the reason in why.
 */
bool acl_fits(const nfs4_acl *acl, bool is_dir, std::string &why);

/*
 * The flag word of the new value: the trivial bit goes when the entries
 * change (entries_changed), and --acl-flags sets the three ACL flags.
 */
uint32_t result_flags(const set_request &req, uint32_t flags,
    bool entries_changed);

#endif
