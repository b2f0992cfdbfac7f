/* SPDX-License-Identifier: BSD-2-Clause */
/* The name a command goes by in its usage and help texts. */
#ifndef V4ACL_CLI_PROGRAM_NAME_H
#define V4ACL_CLI_PROGRAM_NAME_H

/*
 * Takes the POSIX base name of argv[0] (or fallback when there is none)
 * as the program name; called once, first thing in main.
 */
void set_program_name(int argc, char *const argv[], const char *fallback);

/* The program name; valid for the whole run. */
const char *program_name();

#endif
