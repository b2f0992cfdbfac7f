/* SPDX-License-Identifier: BSD-2-Clause */
#include <libgen.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "program_name.h"

namespace {

const char *name;

} // namespace

void
set_program_name(int argc, char *const argv[], const char *fallback)
{
	/* POSIX basename may modify its argument: work on a copy. */
	std::string arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
	name = strdup(basename(arg0.data()));
	if (name == nullptr)
		name = fallback;
}

const char *
program_name()
{
	return name;
}
