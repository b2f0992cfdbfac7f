/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A descriptor table of the calling thread's own, for threads that open
 * and close a file for every item: threads that share the process's table
 * queue on its lock at every open and close.  A thread with one reaches
 * its O_PATH descriptors through /proc/thread-self, never /proc/self.
 * A thread that looks up names sends them to a name_cache::lookup_thread
 * first: a name service's client may keep a descriptor (its connection,
 * its file) that another thread opened, and would use whatever holds that
 * number in this thread's table.
 */
#ifndef V4ACL_CLI_DESCRIPTOR_TABLE_H
#define V4ACL_CLI_DESCRIPTOR_TABLE_H

#include <sched.h>

/*
 * Whether the calling thread now has a table of its own, a copy of the
 * process's.  Never in a ThreadSanitizer build, which takes a descriptor
 * number for one file process-wide and would see two tables' descriptors
 * 3 as one: there the threads share the table, as where unshare fails.
 */
inline bool
own_descriptor_table()
{
#ifdef __SANITIZE_THREAD__
	return false;
#else
	return unshare(CLONE_FILES) == 0;
#endif
}

#endif
