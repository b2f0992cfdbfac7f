/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * When getnfs4acl starts reading ahead, for operands (readahead.cpp) and
 * for trees (walk.cpp) alike.
 */
#ifndef GETNFS4ACL_READ_TIMING_H
#define GETNFS4ACL_READ_TIMING_H

#include <time.h>

namespace read_timing {

/* A remote server serves a few tens of requests at once. */
constexpr int pool_threads = 16;

/*
 * A read of a local file takes a few microseconds, one over FUSE or the
 * network tens to thousands.  Two slow reads in a row are needed, so
 * that a single delay (a preemption, a cold cache) starts no thread.
 */
constexpr long slow_read_ns = 20000;

/*
 * Reads that are timed: the first few, then two in each 64, so that a run
 * whose later reads meet a slow file system is noticed too, at the cost
 * of two clock readings in 64 reads.
 */
inline bool
timed(long i)
{
	return i < 16 || i % 64 < 2;
}

inline long
now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

} // namespace read_timing

#endif
