/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Reading the operands' ACLs.  On a file system where every call is a
 * round trip, reading one operand after another leaves the program waiting
 * on one call at a time.  Once two reads in a row prove slow, a small pool
 * of threads makes the reader's system calls (acl_nfs4_read_file) for the
 * operands after the one being printed, within a bounded window; the main
 * thread takes the results in operand order and passes each through the
 * reader's own message and decoding path (acl_nfs4_load_read), so what the
 * program prints, and when, is what reading the operands one by one
 * prints.
 *
 * Worker threads call nothing but acl_nfs4_read_file, which makes system
 * calls into a record of its own and prints nothing; everything else stays
 * on the main thread.
 */
#include "readahead.h"
#include "read_timing.h"

#include <errno.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using read_timing::now_ns;
using read_timing::pool_threads;
using read_timing::slow_read_ns;
using read_timing::timed;

/*
 * Calls in flight, and operands read but not yet printed.  A remote
 * server serves a few tens of requests at once; the window is twice the
 * pool so that no thread waits while the main thread prints.  Memory is
 * the window's reads (each holds a value of the largest valid size, or a
 * larger one while it is held), whatever the number of operands.
 */
constexpr int window = 2 * pool_threads;

/* The result of a read made earlier; errno as the reader leaves it. */
nfs4_acl *
finish_read(nfs4_file_read *read, const char *path, struct stat *st)
{
	/* A read without its record (no memory) is made again, here. */
	if (read == nullptr)
		return acl_nfs4_get_file_stat(path, st);
	return acl_nfs4_load_read(read, path, st);
}

} // namespace

/* The threads, and the ring of reads of operands first .. count - 1. */
struct operand_reader::pool {
	pool(char *const *paths, int first, int count);
	~pool();
	bool running() const { return !threads.empty(); }
	nfs4_acl *take(int i, struct stat *st);
	void work();

	char *const *paths;
	int count;
	std::mutex m;
	std::condition_variable ready_cv; /* the main thread waits */
	std::condition_variable space_cv; /* workers wait */
	int next_read;                    /* the next operand to claim */
	int next_take;                    /* the operand being printed */
	bool stop = false;
	std::array<nfs4_file_read *, window> reads{};
	std::array<bool, window> ready{};
	std::vector<std::thread> threads;
};

operand_reader::pool::pool(char *const *paths, int first, int count) :
    paths(paths), count(count), next_read(first), next_take(first)
{
	/*
	 * The workers' records come and go one per read: one arena for all
	 * threads keeps them in the memory of a few, where an arena per
	 * thread would hold pages of its own.
	 */
	mallopt(M_ARENA_MAX, 1);
	int n = std::min(pool_threads, count - first);
	threads.reserve(n);
	/* Fewer threads than asked for still read ahead. */
	try {
		for (int k = 0; k < n; k++)
			threads.emplace_back(&pool::work, this);
	} catch (const std::system_error &) {
	}
}

operand_reader::pool::~pool()
{
	{
		std::lock_guard lock(m);
		stop = true;
	}
	space_cv.notify_all();
	for (auto &t : threads)
		t.join();
	/* Operands read but never printed: the output failed. */
	for (auto *read : reads)
		acl_nfs4_file_read_free(read);
}

void
operand_reader::pool::work()
{
	std::unique_lock lock(m);
	for (;;) {
		space_cv.wait(lock, [this] {
			return stop || next_read >= count ||
			    next_read < next_take + window;
		});
		if (stop || next_read >= count)
			return;
		int j = next_read++;
		lock.unlock();
		nfs4_file_read *read = acl_nfs4_read_file(paths[j]);
		lock.lock();
		reads[j % window] = read;
		ready[j % window] = true;
		if (j == next_take)
			ready_cv.notify_one();
	}
}

nfs4_acl *
operand_reader::pool::take(int i, struct stat *st)
{
	std::unique_lock lock(m);
	ready_cv.wait(lock, [this, i] { return ready[i % window]; });
	nfs4_file_read *read = reads[i % window];
	reads[i % window] = nullptr;
	ready[i % window] = false;
	next_take = i + 1;
	lock.unlock();
	space_cv.notify_one();
	return finish_read(read, paths[i], st);
}

operand_reader::operand_reader(char *const *paths, int count) :
    paths_(paths), count_(count)
{
}

operand_reader::~operand_reader() = default;

nfs4_acl *
operand_reader::load(int i, struct stat *st)
{
	if (pool_)
		return pool_->take(i, st);
	/* Read-ahead needs at least two operands after this one. */
	if (!timed(i) || count_ - i < 3)
		return acl_nfs4_get_file_stat(paths_[i], st);

	long start = now_ns();
	nfs4_file_read *read = acl_nfs4_read_file(paths_[i]);
	bool slow = now_ns() - start >= slow_read_ns;
	nfs4_acl *acl = finish_read(read, paths_[i], st);
	int saved = errno;
	consider(i, slow);
	errno = saved;
	return acl;
}

void
operand_reader::consider(int i, bool slow)
{
	bool start = slow && last_slow_ == i - 1;
	last_slow_ = slow ? i : -2;
	if (!start)
		return;
	auto p = std::make_unique<pool>(paths_, i + 1, count_);
	if (p->running())
		pool_ = std::move(p);
}
