/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * setnfs4acl's command line: the option table built from the operations
 * and the options that modify them, the help, and the checked plan.
 */
#ifndef SETNFS4ACL_OPTIONS_H
#define SETNFS4ACL_OPTIONS_H

#include "plan.h"

/* read_command_line's answer when the run goes on to the files. */
constexpr int RUN_FILES = -1;

/*
 * Reads and checks the whole command line into p, the entries, entry
 * files and restore report it names included.  RUN_FILES, or the exit
 * status of a run that ends here (help, version, a report that does not
 * read); a usage error prints the usage and exits with status 1.
 */
int read_command_line(int argc, char *argv[], plan &p);

#endif
