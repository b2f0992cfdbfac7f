/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The names of user and group ids for the command's output, each looked
 * up once per run: over thousands of files owned by a few users, a look-up
 * per entry is most of the work, and where passwd and group come from a
 * directory service each one is a round trip.  The library's own
 * acl_nfs4_get_who keeps looking up afresh.
 */
#ifndef V4ACL_CLI_NAME_CACHE_H
#define V4ACL_CLI_NAME_CACHE_H

#include <stdint.h>

#include "v4acl.h"

namespace name_cache {

/*
 * An nfs4_name_source: the name of id (a gid when group), or null when the
 * database has none.  Answers are remembered, "none" too, in a bounded
 * table; a failed look-up (no memory, an error of the database) is not,
 * and gives null as the library's fresh look-up does.  The name stays
 * valid until the thread's next call; each thread keeps its own table.
 */
const char *lookup(void *arg, uint32_t id, bool group);

} // namespace name_cache

#endif
