/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The operations of setnfs4acl, one row each: how the command line gives
 * it, what it needs of the file and the function that computes the file's
 * new entries.  Options, help and the per-file steps all come from this
 * table, so a new operation is a row and a function.
 */
#ifndef SETNFS4ACL_OPERATIONS_H
#define SETNFS4ACL_OPERATIONS_H

#include <stdint.h>
#include <sys/stat.h>

#include <span>
#include <string>

#include "v4acl.h"
#include "v4acl.hpp"

/* What an operation's option takes. */
enum class arg_kind {
	none,                 /* -b */
	entries,              /* entry text, as -s ACL */
	entry_file,           /* a file of entry lines, - for standard input */
	position,             /* an entry's position, as -x 0 */
	position_and_entries, /* a position, then the entries as an operand */
	acl_flags,            /* ACL-flag words, or none */
	report,               /* a getnfs4acl report to restore */
	removals,     /* entries or principals alone, as -x user:alice */
	removal_file, /* a file of such lines */
	reference,    /* a file whose ACL is copied */
};

/*
 * The type of a given entry that stands for its principal alone (-x
 * user:alice): it matches every entry of that principal, whatever its
 * type, flags and permissions.
 */
constexpr uint32_t PRINCIPAL_ALONE = UINT32_MAX;

/* What an operation computes a file's new entries from. */
struct op_input {
	/* The given entries, as they apply to this file. */
	const nfs4_acl *given;
	uint32_t position;
	/* The file's ACL, for a row that needs it. */
	const nfs4_acl *current;
	const struct stat &st;
};

/*
 * Fills acl (empty, or a copy of the current entries for a row that needs
 * them) with the new entries; false with the reason in why.
 */
using compute_fn = bool (*)(const op_input &in, nfs4_acl *acl,
    std::string &why);

struct operation {
	char letter;           /* short option, or 0 */
	const char *long_name; /* long option, or null */
	arg_kind arg;
	const char *arg_name; /* the argument in the help, or null */
	/* Starts from the file's current entries. */
	bool needs_current;
	/* Makes the trivial ACL of the mode, which keeps its trivial mark. */
	bool makes_trivial;
	/* Null for the rows that are not changes of entries. */
	compute_fn compute;
	/* Lines of the help, the later ones continued below the first. */
	const char *help;
};

/* Every operation, in the order of the help. */
std::span<const operation> operations();

/*
 * The given entries as they apply to a non-directory beneath a directory
 * operand: no inherit-only entries, no inheritance flags.  Null with errno.
 */
v4acl::acl_ptr entries_for_file(const nfs4_acl *given);

/*
 * Whether a file of this kind can hold acl; false with the reason in why.
 */
bool acl_fits(const nfs4_acl *acl, bool is_dir, std::string &why);

#endif
