/* SPDX-License-Identifier: BSD-2-Clause */
/* One run of setnfs4acl over its files: the plan and the exit status. */
#ifndef SETNFS4ACL_RUN_H
#define SETNFS4ACL_RUN_H

#include <memory>
#include <string>

#include "backup.h"
#include "commit.h"
#include "plan.h"

struct run {
	const plan &p;
	int status = 0;
	/* --backup: open once open_backup has succeeded. */
	std::unique_ptr<backup_file> backup;

	explicit run(const plan &plan_) : p(plan_) {}

	/* Opens the plan's backup file, if any; false after a message. */
	bool open_backup();
	/* The backup could not be written: no further file is to change. */
	bool stopped() const { return backup && backup->failed(); }

	/* The file failed: "path: why" on standard error, status 1. */
	void fail(const std::string &path, const std::string &why);
	/* The same with the description of errno, after what when given. */
	void fail_errno(const std::string &path, const char *what);

	/* How a changed entry list reaches a file under this plan. */
	flag_rule rule() const;
	commit_mode mode() const { return {p.test, p.numeric, backup.get()}; }
};

#endif
