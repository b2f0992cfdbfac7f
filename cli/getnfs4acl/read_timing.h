/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * When getnfs4acl starts reading ahead, for operands (readahead.cpp) and
 * for trees (walk.cpp) alike.
 */
#ifndef GETNFS4ACL_READ_TIMING_H
#define GETNFS4ACL_READ_TIMING_H

#include <sched.h>
#include <sys/resource.h>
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
 * Where reads are fast, threads pay only over many files: a few thousand
 * microseconds of reads pay for starting a few threads, and each hand-over
 * carries a batch of files, so that its cost is small beside their reads.
 * The threads are at most the processors the run may use, less the one
 * that prints, and few: the printing thread keeps up with no more.
 */
constexpr int fast_min_files = 512;
/*
 * A walk cannot tell how many files are left: after this many fast reads
 * it starts the threads, whose cost (about a millisecond of CPU) the few
 * files of a small tree beyond it would not repay, a large one's do.
 */
constexpr int fast_walk_after = 128;
/*
 * Each hand-over wakes a thread, which on a virtual machine can cost as
 * much as reading a few files: a batch reads for about 400 us.
 */
constexpr int fast_batch = 64;
constexpr int fast_threads = 4;
/*
 * Threads that also decode and render their batches leave the printing
 * thread only the writes, so that one for each processor pays, up to as
 * many as 16 processes of a generic tool would use.
 */
constexpr int fast_render_threads = 16;

/*
 * Threads that reading ahead of fast reads may use, at most most: 0 on
 * one processor.
 */
inline int
fast_pool_threads(int most = fast_threads)
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof(set), &set) != 0)
		return 0;
	int cpus = CPU_COUNT(&set);
	return cpus - 1 < most ? cpus - 1 : most;
}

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

/*
 * The clock of one timed read.  A read is slow for threads to overlap
 * only when the thread slept in it (a voluntary context switch: it waited
 * on a round trip or a disk).  One that took long without sleeping was
 * preempted, or ran under a tracer or an emulator: other threads would
 * only share its processor.
 */
class read_clock {
public:
	read_clock() : sleeps_(sleeps_now()), start_(now_ns()) {}

	bool waited() const
	{
		if (now_ns() - start_ < slow_read_ns)
			return false;
		long sleeps = sleeps_now();
		/* Without the count, the time alone decides. */
		return sleeps < 0 || sleeps_ < 0 || sleeps > sleeps_;
	}

private:
	static long sleeps_now()
	{
		struct rusage ru;
		return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_nvcsw : -1;
	}

	long sleeps_;
	long start_;
};

} // namespace read_timing

#endif
