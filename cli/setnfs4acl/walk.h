/* SPDX-License-Identifier: BSD-2-Clause */
/* setnfs4acl's operands, and with -R or --propagate the trees beneath. */
#ifndef SETNFS4ACL_WALK_H
#define SETNFS4ACL_WALK_H

#include "run.h"

/* Applies the plan to one operand, and to what is beneath it. */
void handle_operand(run &r, const char *operand);

/* More descriptors for deep trees: one stays open for each level. */
void raise_descriptor_limit();

#endif
