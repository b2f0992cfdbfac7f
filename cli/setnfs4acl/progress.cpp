/* SPDX-License-Identifier: BSD-2-Clause */
/* The progress line on a terminal. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "program_name.h"
#include "progress.h"

namespace {

/* The whole of s to fd; the line is a courtesy, so a failure is let go. */
void
put(int fd, std::string_view s)
{
	while (!s.empty()) {
		ssize_t n = ::write(fd, s.data(), s.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		s.remove_prefix(static_cast<size_t>(n));
	}
}

} // namespace

void
progress::start(int fd, std::chrono::milliseconds delay,
    std::chrono::milliseconds period)
{
	if (running() || !isatty(fd))
		return;
	fd_ = fd;
	thread_ = std::thread([this, delay, period]() {
		std::unique_lock<std::mutex> lock(mutex_);
		auto stopping = [this]() { return stopping_; };
		if (wake_.wait_for(lock, delay, stopping))
			return;
		do
			draw();
		while (!wake_.wait_for(lock, period, stopping));
	});
}

void
progress::stop()
{
	if (!running())
		return;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	thread_.join();
	std::lock_guard<std::mutex> lock(mutex_);
	clear();
}

std::unique_lock<std::mutex>
progress::hold()
{
	std::unique_lock<std::mutex> lock(mutex_);
	clear();
	return lock;
}

/* With mutex_ held. */
void
progress::draw()
{
	char counts[96];
	int n = snprintf(counts, sizeof(counts),
	    "%llu files, %llu changed, %llu failed",
	    static_cast<unsigned long long>(
	        seen_.load(std::memory_order_relaxed)),
	    static_cast<unsigned long long>(
	        changed_.load(std::memory_order_relaxed)),
	    static_cast<unsigned long long>(
	        failed_.load(std::memory_order_relaxed)));
	if (n < 0)
		return;
	std::string line = "\r";
	line += program_name();
	line += ": ";
	line += counts;
	const size_t width = line.size() - 1;
	/* Counts only grow, but a shorter line must not leave a tail. */
	if (width < shown_)
		line.append(shown_ - width, ' ');
	put(fd_, line);
	shown_ = std::max(width, shown_);
}

/* With mutex_ held: blanks over the line, the cursor back at its start. */
void
progress::clear()
{
	if (shown_ == 0)
		return;
	std::string blank = "\r";
	blank.append(shown_, ' ');
	blank += '\r';
	put(fd_, blank);
	shown_ = 0;
}
