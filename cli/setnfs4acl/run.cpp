/* SPDX-License-Identifier: BSD-2-Clause */
#include <err.h>
#include <errno.h>
#include <string.h>

#include "operations.h"
#include "output.h"
#include "run.h"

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
	/* Under --test the reports before this one come first. */
	if (p.test)
		output::flush();
	warnx("%s: %s", path.c_str(), why.c_str());
	status = 1;
}

void
run::fail_errno(const std::string &path, const char *what)
{
	std::string cause = strerror(errno);
	fail(path, what != nullptr ? what + (": " + cause) : cause);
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
