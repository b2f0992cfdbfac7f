/* SPDX-License-Identifier: BSD-2-Clause */
/* One run of setnfs4acl over its files: the plan and the exit status. */
#ifndef SETNFS4ACL_RUN_H
#define SETNFS4ACL_RUN_H

#include <stdint.h>

#include <memory>
#include <string>

#include "backup.h"
#include "commit.h"
#include "plan.h"
#include "progress.h"

struct run final : change_log {
	const plan &p;
	int status = 0;
	/* --backup: open once open_backup has succeeded. */
	std::unique_ptr<backup_file> backup;
	/* The counts of the run, shown on a terminal as it goes. */
	progress shown;

	/* Starts the progress line when standard error is a terminal. */
	explicit run(const plan &plan_);

	/* Opens the plan's backup file, if any; false after a message. */
	bool open_backup();
	/* The backup could not be written: no further file is to change. */
	bool stopped() const { return backup && backup->failed(); }

	/* The file failed: "path: why" on standard error, status 1. */
	void fail(const std::string &path, const std::string &why);
	/* The same with the description of errno, after what when given. */
	void fail_errno(const std::string &path, const char *what);
	/* The same, for a file whose failure progress has counted. */
	void fail_counted(const std::string &path, const std::string &why);

	/* A file the run is about to work on, for the progress line. */
	void seen() { shown.seen(); }
	/* commit's report: counted, and printed under -v and -c. */
	void note(const std::string &path, const change &c) override;
	/* Prints the line of -v or -c for c, when the plan asks for it. */
	void say(const std::string &path, const change &c);
	/* How many files commit has told of, to find those it did not. */
	uint64_t noted() const { return noted_; }

	/*
	 * The end of the run: the progress line cleared, standard output
	 * flushed; false after a message when that fails.
	 */
	bool finish();

	/* How a changed entry list reaches a file under this plan. */
	flag_rule rule() const;
	commit_mode mode() { return {p.test, p.numeric, backup.get(), this}; }

private:
	uint64_t noted_ = 0;
	/* Standard output is a terminal, maybe that of the progress line. */
	bool tty_out_ = false;
};

#endif
