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

#include <memory>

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

/*
 * A thread that makes the database look-ups of others, one at a time.
 * Threads with a descriptor table of their own (descriptor_table.h) send
 * it theirs, so that every look-up runs where the process's descriptors
 * are: a name service's client keeps the descriptor (its connection, its
 * file) that its first look-up opened, in whichever thread that was.  Made
 * by a thread that shares the process's table; running() is false when
 * no thread could be started.
 */
class lookup_thread {
public:
	lookup_thread();
	~lookup_thread();
	lookup_thread(const lookup_thread &) = delete;
	lookup_thread &operator=(const lookup_thread &) = delete;
	bool running() const;
	/* acl_nfs4_lookup_name(id, group, name), made in the thread. */
	int ask(uint32_t id, bool group, char **name);

private:
	struct state;
	std::unique_ptr<state> s_;
};

/*
 * The calling thread's look-ups that its table does not answer go to t
 * from now on; null: it makes them itself again.
 */
void send_lookups_to(lookup_thread *t);

} // namespace name_cache

#endif
