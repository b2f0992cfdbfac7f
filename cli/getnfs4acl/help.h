/* SPDX-License-Identifier: BSD-2-Clause */
/* getnfs4acl's banner, usage and extended help. */
#ifndef GETNFS4ACL_HELP_H
#define GETNFS4ACL_HELP_H

#include <stdio.h>

/* The banner line, to out. */
void banner(FILE *out);
/* The usage text, to standard error. */
void usage();
/*
 * --help: the banner and the usage text, to the output; the exit status.
 */
int help_output();
/* -H: the banner and the description of the entry text, to the output. */
void extended_help();

#endif
