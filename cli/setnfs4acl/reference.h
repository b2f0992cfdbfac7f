/* SPDX-License-Identifier: BSD-2-Clause */
/* --reference: the ACL of one file, read once, for every operand. */
#ifndef SETNFS4ACL_REFERENCE_H
#define SETNFS4ACL_REFERENCE_H

#include "plan.h"

/*
 * Reads the ACL of the file name (a symbolic link followed) into p: its
 * entries, read as a directory's, are the given ones, and its flag word is
 * the one the operands take.  A file without a value gives the trivial ACL
 * of its mode, marked trivial, as -b and --backup take it.  false after a
 * message naming the file.
 */
bool read_reference(const char *name, plan &p);

#endif
