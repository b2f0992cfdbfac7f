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
 * Where calls are cheap, the same split pays once there are many operands:
 * after two fast reads in a row, with enough operands left, a few threads
 * read the rest in batches of consecutive operands (batch_pool).  A batch
 * changes hands twice, under a lock, where its reads take far longer; the
 * main thread takes the operands of a batch read in full without one.
 *
 * The threads of the slow pool, and those of the batches under -R, call
 * nothing but acl_nfs4_read_file, which makes system calls into a record
 * of its own and prints nothing.  Otherwise the batches' threads also
 * decode and render each report; the main thread writes them in order.
 * The batches' threads open and close their files in descriptor tables
 * of their own, where they do not queue on the process's table's lock.
 */
#include "readahead.h"
#include "descriptor_table.h"
#include "name_cache.h"
#include "print_json.h"
#include "print_text.h"
#include "read_timing.h"
#include "v4acl.hpp"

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

using read_timing::fast_batch;
using read_timing::fast_min_files;
using read_timing::fast_pool_threads;
using read_timing::pool_threads;
using read_timing::timed;

/*
 * Calls in flight, and operands read but not yet printed.  A remote
 * server serves a few tens of requests at once; the window is twice the
 * pool so that no thread waits while the main thread prints.  Memory is
 * the window's reads (each holds a value of the largest valid size, or a
 * larger one while it is held), whatever the number of operands.
 */
constexpr int window = 2 * pool_threads;

/*
 * The result of a read made earlier, as acl_nfs4_load_read gives it
 * (messages and errno too), the read released.  A value that plainly
 * decodes is decoded into scratch, which saves a block for every entry;
 * any other result is the library's, kept in owned.  Valid until the next
 * call with the same scratch and owned.
 */
const nfs4_acl *
finish_read(nfs4_file_read *read, const char *path, struct stat *st,
    acl_scratch &scratch, v4acl::acl_ptr &owned)
{
	owned.reset();
	/* A read without its record (no memory) is made again, here. */
	if (read == nullptr) {
		owned.reset(acl_nfs4_get_file_stat(path, st));
		return owned.get();
	}
	const void *value;
	uint32_t size;
	if (acl_nfs4_read_value(read, &value, &size, st) == 1) {
		const nfs4_acl *acl =
		    scratch.decoded(value, size, S_ISDIR(st->st_mode));
		if (acl != nullptr) {
			acl_nfs4_file_read_free(read);
			return acl;
		}
	}
	owned.reset(acl_nfs4_load_read(read, path, st));
	return owned.get();
}

} // namespace

/* The threads, and the ring of reads of operands first .. count - 1. */
struct operand_reader::pool {
	pool(char *const *paths, int first, int count);
	~pool();
	bool running() const { return !threads.empty(); }
	const nfs4_acl *take(int i, struct stat *st, acl_scratch &scratch,
	    v4acl::acl_ptr &owned);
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

const nfs4_acl *
operand_reader::pool::take(int i, struct stat *st, acl_scratch &scratch,
    v4acl::acl_ptr &owned)
{
	std::unique_lock lock(m);
	ready_cv.wait(lock, [this, i] { return ready[i % window]; });
	nfs4_file_read *read = reads[i % window];
	reads[i % window] = nullptr;
	ready[i % window] = false;
	next_take = i + 1;
	lock.unlock();
	space_cv.notify_one();
	return finish_read(read, paths[i], st, scratch, owned);
}

/*
 * The batches of operands first .. count - 1, read by a few threads.  At
 * most a window of batches is read and not yet printed, which bounds the
 * memory whatever the number of operands.
 *
 * Where the threads also render, each renders its batch into the slot's
 * own buffer, so that the main thread only writes.  The library's messages
 * cannot be told apart once caught in a thread, so an operand that gives
 * one (a read or a value that fails) is left to the main thread, which
 * reads it afresh and prints its messages where they belong; one that
 * fails in silence (no value) only counts as a failure.
 */
struct operand_reader::batch_pool {
	/* The batches in flight: one a thread, and two waiting to print. */
	static constexpr int max_window = read_timing::fast_render_threads + 2;
	enum class outcome { load, printed, failed };
	struct file {
		nfs4_file_read *read = nullptr; /* load: null, read afresh */
		outcome how = outcome::load;
		size_t begin = 0; /* printed: the report in the slot's text */
		size_t end = 0;
	};
	struct slot {
		std::array<file, fast_batch> files{};
		output_buffer text;
		bool ready = false; /* read in full, not yet printed */
	};

	batch_pool(char *const *paths, int first, int count, int n,
	    const render_options *render);
	~batch_pool();
	bool running() const { return !threads.empty(); }
	const nfs4_acl *take(int i, struct stat *st, rendered_report *pre,
	    acl_scratch &scratch, v4acl::acl_ptr &owned);
	void work();
	void render_file(slot &s, int k, const char *path, const bool &noisy,
	    acl_scratch &scratch);

	char *const *paths;
	int first;
	int count;
	int batches;
	int window;
	const render_options *render;
	std::mutex m;
	std::condition_variable ready_cv; /* the main thread waits */
	std::condition_variable space_cv; /* workers wait */
	int next_read = 0;                /* the next batch to claim */
	int next_take = 0;                /* the batch being printed */
	bool stop = false;
	std::array<slot, max_window> ring{};
	/* Where the rendering threads look names up. */
	std::unique_ptr<name_cache::lookup_thread> lookups;
	std::vector<std::thread> threads;
};

operand_reader::batch_pool::batch_pool(char *const *paths, int first, int count,
    int n, const render_options *render) :
    paths(paths),
    first(first), count(count),
    batches((count - first + fast_batch - 1) / fast_batch),
    window(std::min(n + 2, max_window)), render(render)
{
	if (render != nullptr) {
		lookups = std::make_unique<name_cache::lookup_thread>();
		if (!lookups->running())
			lookups.reset();
	}
	threads.reserve(n);
	try {
		for (int k = 0; k < n; k++)
			threads.emplace_back(&batch_pool::work, this);
	} catch (const std::system_error &) {
	}
}

operand_reader::batch_pool::~batch_pool()
{
	{
		std::lock_guard lock(m);
		stop = true;
	}
	space_cv.notify_all();
	for (auto &t : threads)
		t.join();
	/* Operands read but never printed: the output failed. */
	for (auto &s : ring)
		for (auto &f : s.files)
			acl_nfs4_file_read_free(f.read);
}

void
operand_reader::batch_pool::render_file(slot &s, int k, const char *path,
    const bool &noisy, acl_scratch &scratch)
{
	file &f = s.files[k];
	f.how = outcome::load;
	f.read = nullptr;
	nfs4_file_read *read = acl_nfs4_read_file(path);
	if (read == nullptr)
		return;
	struct stat st;
	v4acl::acl_ptr owned;
	const nfs4_acl *acl = finish_read(read, path, &st, scratch, owned);
	if (noisy)
		return;
	if (acl == nullptr) {
		f.how = outcome::failed;
		return;
	}
	f.begin = s.text.len;
	bool ok = render->json ?
	    render_acl_json(s.text, path, acl, st, render->format) :
	    render_acl_text(s.text, path, acl, st, render->format,
	        render->quiet);
	if (!ok || noisy) {
		s.text.len = f.begin;
		return;
	}
	f.end = s.text.len;
	f.how = outcome::printed;
}

void
operand_reader::batch_pool::work()
{
	/*
	 * Only descriptors opened and closed within a read are made here,
	 * in a table of the thread's own.  A thread that renders looks up
	 * names, and a name service may keep a descriptor (a socket, its
	 * file) that another thread opened: its look-ups go to the lookup
	 * thread, or where there is none it stays in the process's table.
	 */
	if (lookups) {
		name_cache::send_lookups_to(lookups.get());
		(void)own_descriptor_table();
	} else if (render == nullptr) {
		(void)own_descriptor_table();
	}
	/* Any message of the library's sends the operand to the main thread. */
	bool noisy = false;
	if (render != nullptr)
		nfs4_set_message_sink(
		    [](void *arg, const char *) {
			    *static_cast<bool *>(arg) = true;
		    },
		    &noisy);
	acl_scratch scratch;
	std::unique_lock lock(m);
	for (;;) {
		space_cv.wait(lock, [this] {
			return stop || next_read >= batches ||
			    next_read < next_take + window;
		});
		if (stop || next_read >= batches)
			return;
		int b = next_read++;
		lock.unlock();
		slot &s = ring[b % window];
		int from = first + b * fast_batch;
		int n = std::min(fast_batch, count - from);
		s.text.len = 0;
		/*
		 * Where files fail (a file system without the attribute),
		 * they tend to fail together: after one, the rest of the
		 * batch is only read, so that few are read twice.
		 */
		bool read_only = render == nullptr;
		for (int k = 0; k < n; k++) {
			if (read_only) {
				s.files[k] = {
				    acl_nfs4_read_file(paths[from + k])};
				continue;
			}
			noisy = false;
			render_file(s, k, paths[from + k], noisy, scratch);
			read_only = noisy;
		}
		lock.lock();
		s.ready = true;
		if (b == next_take)
			ready_cv.notify_one();
	}
}

const nfs4_acl *
operand_reader::batch_pool::take(int i, struct stat *st, rendered_report *pre,
    acl_scratch &scratch, v4acl::acl_ptr &owned)
{
	int b = (i - first) / fast_batch;
	int k = (i - first) % fast_batch;
	slot &s = ring[b % window];
	if (k == 0) {
		/*
		 * The batch before is given back only now: the main thread
		 * wrote its last report from the slot's text just before.
		 */
		std::unique_lock lock(m);
		if (b > 0) {
			ring[(b - 1) % window].ready = false;
			next_take = b;
			space_cv.notify_one();
		}
		ready_cv.wait(lock, [&s] { return s.ready; });
	}
	file &f = s.files[k];
	nfs4_file_read *read = f.read;
	f.read = nullptr;
	if (f.how != outcome::load) {
		pre->done = true;
		pre->ok = f.how == outcome::printed;
		pre->text = pre->ok ?
		    std::string_view(s.text.data + f.begin, f.end - f.begin) :
		    std::string_view();
		return nullptr;
	}
	return finish_read(read, paths[i], st, scratch, owned);
}

operand_reader::operand_reader(char *const *paths, int count,
    const render_options *render) :
    paths_(paths),
    count_(count), render_(render)
{
}

operand_reader::~operand_reader() = default;

const nfs4_acl *
operand_reader::load(int i, struct stat *st, rendered_report *pre)
{
	*pre = rendered_report{};
	if (pool_)
		return pool_->take(i, st, scratch_, owned_);
	if (batches_)
		return batches_->take(i, st, pre, scratch_, owned_);
	/* Read-ahead needs at least two operands after this one. */
	if (!timed(i) || count_ - i < 3)
		return finish_read(acl_nfs4_read_file(paths_[i]), paths_[i], st,
		    scratch_, owned_);

	const read_timing::read_clock clock;
	nfs4_file_read *read = acl_nfs4_read_file(paths_[i]);
	bool slow = clock.waited();
	const nfs4_acl *acl =
	    finish_read(read, paths_[i], st, scratch_, owned_);
	int saved = errno;
	consider(i, slow);
	errno = saved;
	return acl;
}

void
operand_reader::consider(int i, bool slow)
{
	bool start = slow && last_slow_ == i - 1;
	bool start_batches =
	    !slow && last_fast_ == i - 1 && count_ - (i + 1) >= fast_min_files;
	last_slow_ = slow ? i : -2;
	last_fast_ = slow ? -2 : i;
	if (start_batches) {
		int n = fast_pool_threads(render_ != nullptr ?
		        read_timing::fast_render_threads :
		        read_timing::fast_threads);
		if (n <= 0)
			return;
		auto b = std::make_unique<batch_pool>(paths_, i + 1, count_, n,
		    render_);
		if (b->running())
			batches_ = std::move(b);
		return;
	}
	if (!start)
		return;
	auto p = std::make_unique<pool>(paths_, i + 1, count_);
	if (p->running())
		pool_ = std::move(p);
}
