/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * setnfs4acl: change the NFSv4 ACLs of files.  Everything given (entry
 * text, positions, flag words, a whole restore report) is read and checked
 * before the first file is touched; each file is opened once and its new
 * ACL written whole through that descriptor, and only when it changes.
 */
#include <err.h>
#include <errno.h>
#include <string.h>

#include <new>

#include "options.h"
#include "output.h"
#include "plan.h"
#include "program_name.h"
#include "restore.h"
#include "run.h"
#include "walk.h"

namespace {

int
run_command(int argc, char *argv[])
{
	set_program_name(argc, argv, "setnfs4acl");
	output::guard_closed_stdout();

	plan p;
	int status = read_command_line(argc, argv, p);
	if (status != RUN_FILES)
		return status;

	run r(p);
	/* Before any file is touched. */
	if (!r.open_backup())
		return r.status;
	if (p.recursive || p.propagate)
		raise_descriptor_limit();
	if (p.restore != nullptr) {
		restore_all(r);
	} else {
		for (int i = 0; i < p.count; i++)
			handle_operand(r, p.operands[i]);
	}
	if (!r.finish())
		r.status = 1;
	return r.status;
}

} // namespace

int
main(int argc, char *argv[])
{
	/*
	 * Out of memory in the containers of a report or a walk: a message
	 * and a failure, not an abort.
	 */
	try {
		return run_command(argc, argv);
	} catch (const std::bad_alloc &) {
		warnx("%s", strerror(ENOMEM));
		return 1;
	}
}
