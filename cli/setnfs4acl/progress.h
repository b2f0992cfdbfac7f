/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The progress line of a long run: files seen, changed and failed, shown
 * on standard error when it is a terminal, once the run has lasted a
 * while, on one line rewritten in place.  A thread of its own draws it
 * a few times a second, so that a file that takes long (a slow mount)
 * does not hold the line back and the files cost no clock reading.
 */
#ifndef SETNFS4ACL_PROGRESS_H
#define SETNFS4ACL_PROGRESS_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class progress {
public:
	progress() = default;
	progress(const progress &) = delete;
	progress &operator=(const progress &) = delete;
	~progress() { stop(); }

	/*
	 * Starts the thread that draws the line on fd after delay, every
	 * period; nothing when fd is not a terminal.
	 */
	void start(int fd, std::chrono::milliseconds delay,
	    std::chrono::milliseconds period);
	/* Clears the line for good; the counts stay. */
	void stop();
	bool running() const { return thread_.joinable(); }

	/* Counts, from any thread. */
	void seen() { seen_.fetch_add(1, std::memory_order_relaxed); }
	void changed() { changed_.fetch_add(1, std::memory_order_relaxed); }
	void failed() { failed_.fetch_add(1, std::memory_order_relaxed); }

	/*
	 * Clears the line and keeps it off while the lock is held: a message
	 * written meanwhile starts a line of its own.
	 */
	std::unique_lock<std::mutex> hold();

private:
	void draw();
	void clear();

	int fd_ = -1;
	std::atomic<uint64_t> seen_{0}, changed_{0}, failed_{0};
	std::thread thread_;
	/* Guards what is on the terminal and stopping_. */
	std::mutex mutex_;
	std::condition_variable wake_;
	bool stopping_ = false;
	/* The width of the line on the terminal, 0 when none is shown. */
	size_t shown_ = 0;
};

#endif
