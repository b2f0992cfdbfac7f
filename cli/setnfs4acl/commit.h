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
#include <string_view>

#include "target.h"
#include "v4acl.h"

class backup_file;

/* What a commit did to a file's value, for -v and -c. */
struct change {
	bool changed = false;
	/* The entries the value held before (as stored_entries counts
	 * them), and those it holds now. */
	int64_t before = 0;
	uint32_t after = 0;
};

/* The count of stored_entries for a file without a value... */
constexpr int64_t NO_VALUE = -1;
/* ...and for a value too short for the count it gives. */
constexpr int64_t INVALID_VALUE = -2;

/*
 * The number of entries that the stored value says it holds (its second
 * XDR word), read without decoding the value: NO_VALUE when has_value is
 * false, INVALID_VALUE when the value cannot hold that many.
 */
int64_t stored_entries(std::string_view value, bool has_value);

/*
 * The line that -v and -c print for path, newline included:
 * "PATH: unchanged", or "PATH: BEFORE -> AFTER" where each side is
 * "N entries" ("1 entry"), "no ACL" or "an invalid ACL".
 */
std::string change_line(const std::string &path, const change &c);

/* Where commit tells what it did to each file it did not fail. */
class change_log {
public:
	virtual void note(const std::string &path, const change &c) = 0;

protected:
	~change_log() = default;
};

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
	/* Told of every file written or found to hold its ACL already
	 * (not under --test), or null. */
	change_log *log = nullptr;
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
