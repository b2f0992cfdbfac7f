/* SPDX-License-Identifier: BSD-2-Clause */
#include <err.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "operations.h"
#include "output.h"
#include "run.h"

run::run(const plan &plan_) : p(plan_)
{
	using std::chrono::milliseconds;
	tty_out_ = isatty(STDOUT_FILENO);
	/*
	 * Reports on the same terminal would be torn by the line; the lines
	 * of -v and -c clear it first (say).
	 */
	if (p.test && tty_out_)
		return;
	shown.start(STDERR_FILENO, milliseconds(2000), milliseconds(250));
}

bool
run::open_backup()
{
	if (p.backup == nullptr)
		return true;
	backup = std::make_unique<backup_file>();
	if (backup->open(p.backup))
		return true;
	status = 1;
	return false;
}

void
run::fail(const std::string &path, const std::string &why)
{
	shown.failed();
	fail_counted(path, why);
}

void
run::fail_counted(const std::string &path, const std::string &why)
{
	/* Under --test, -v and -c the lines before this one come first. */
	if (p.test || p.verbose || p.changes)
		output::flush();
	auto clear = shown.hold();
	warnx("%s: %s", path.c_str(), why.c_str());
	status = 1;
}

void
run::fail_errno(const std::string &path, const char *what)
{
	std::string cause = strerror(errno);
	fail(path, what != nullptr ? what + (": " + cause) : cause);
}

void
run::note(const std::string &path, const change &c)
{
	noted_++;
	if (c.changed)
		shown.changed();
	say(path, c);
}

void
run::say(const std::string &path, const change &c)
{
	if (!p.verbose && !(p.changes && c.changed))
		return;
	const std::string line = change_line(path, c);
	if (!shown.running() || !tty_out_) {
		output::write(line);
		return;
	}
	/* The line goes out whole while the progress line is off. */
	auto clear = shown.hold();
	output::write(line);
	output::flush();
}

bool
run::finish()
{
	shown.stop();
	return !(p.test || p.verbose || p.changes) || output::finish();
}

flag_rule
run::rule() const
{
	flag_rule r;
	r.makes_trivial = p.op != nullptr && p.op->makes_trivial;
	r.words_given = p.acl_flags_given;
	r.words = p.acl_flags;
	return r;
}
