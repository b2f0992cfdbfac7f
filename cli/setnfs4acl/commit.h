/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The one way a new ACL reaches a file: its flag word decided, then
 * printed under --test, or written through the file's descriptor when it
 * differs from what the file holds.
 */
#ifndef SETNFS4ACL_COMMIT_H
#define SETNFS4ACL_COMMIT_H

#include <stdint.h>

#include <string>

#include "target.h"
#include "v4acl.h"

class backup_file;

/* How the new flag word comes from the one the ACL starts with. */
struct flag_rule {
	/* --restore: the word as the report gives it. */
	bool exact = false;
	/* -b: the trivial ACL of the mode, marked trivial. */
	bool makes_trivial = false;
	/* --acl-flags: the three ACL flags as given. */
	bool words_given = false;
	uint32_t words = 0;
};

/*
 * The flag word of a new ACL that starts from flags: the trivial mark goes
 * when the entries change, unless the rule says otherwise.
 */
uint32_t new_flags(const flag_rule &rule, uint32_t flags, bool entries_changed);

/* --test, --numeric and --backup. */
struct commit_mode {
	bool test = false;
	bool numeric = false;
	/* Where a file's old value goes before it changes, or null. */
	backup_file *backup = nullptr;
};

/*
 * Gives the file open in t (its value read) the entries of acl, whose flag
 * word is the one new_flags starts from, its old value backed up first
 * when the mode says so.  false with the reason in why.
 */
bool commit(set_target &t, const std::string &path, nfs4_acl *acl,
    const flag_rule &rule, const commit_mode &mode, std::string &why);

/*
 * Prints what getnfs4acl prints for path holding acl (--test); false with
 * the reason in why.
 */
bool print_report(const std::string &path, const struct stat &st,
    const nfs4_acl *acl, bool numeric, std::string &why);

#endif
