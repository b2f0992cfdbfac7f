/* SPDX-License-Identifier: BSD-2-Clause */
/* setnfs4acl --restore: every file of a report given the ACL it shows. */
#ifndef SETNFS4ACL_RESTORE_H
#define SETNFS4ACL_RESTORE_H

#include "run.h"

/* Restores every file of the plan's report; messages in report order. */
void restore_all(run &r);

#endif
