/* SPDX-License-Identifier: BSD-2-Clause */
/* The steps of setnfs4acl on one open file. */
#ifndef SETNFS4ACL_STEPS_H
#define SETNFS4ACL_STEPS_H

#include <string>

#include "run.h"
#include "target.h"
#include "v4acl.hpp"

/*
 * Applies the plan's operation to the open file t.  With beneath, t is a
 * non-directory found under a directory operand.  now, when given,
 * receives the ACL the file holds afterwards (or would, under --test), for
 * what inherits from it.  false after a message.
 */
bool apply(run &r, set_target &t, const std::string &path, bool beneath,
    v4acl::acl_ptr *now);

/* What became of a file beneath a propagating directory. */
enum class inherit_result {
	/* It holds (or would hold) *now, for what is beneath it. */
	given,
	/* Its ACL is protected: it and what is beneath are left alone. */
	protected_acl,
	/* It did not change, after a message. */
	failed,
};

/*
 * Gives the open file t, beneath a propagating directory, what it
 * inherits from parent.
 */
inherit_result inherit(run &r, set_target &t, const std::string &path,
    const nfs4_acl *parent, v4acl::acl_ptr *now);

#endif
