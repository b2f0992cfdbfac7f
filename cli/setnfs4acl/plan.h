/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What a run of setnfs4acl is to do, read and checked whole from the
 * command line (and the files it names) before any file is touched.
 */
#ifndef SETNFS4ACL_PLAN_H
#define SETNFS4ACL_PLAN_H

#include <stdint.h>

#include <vector>

#include "restore_report.h"
#include "v4acl.hpp"

struct operation;

struct plan {
	/* Null for --acl-flags alone and for --propagate alone. */
	const operation *op = nullptr;
	/* The given entries, parsed for a directory. */
	v4acl::acl_ptr entries;
	uint32_t position = 0;
	bool acl_flags_given = false;
	uint32_t acl_flags = 0;

	/*
	 * --reference: the file named, whose entries are the given ones and
	 * whose flag word the operands take whole.
	 */
	const char *reference = nullptr;
	uint32_t reference_flags = 0;

	/* --restore: the report's name and what it gives each file. */
	const char *restore = nullptr;
	std::vector<restore_item> report;
	/* --root: where the report's paths are found, or null. */
	const char *root = nullptr;

	/* --backup: the file that the old values are appended to. */
	const char *backup = nullptr;

	bool recursive = false;
	bool propagate = false;
	bool test = false;
	bool numeric = false;
	/* -v: a line for every file; -c: for every file that changes. */
	bool verbose = false;
	bool changes = false;

	char **operands = nullptr;
	int count = 0;
};

#endif
