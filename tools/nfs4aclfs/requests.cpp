/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The count of requests in flight, its peak, and the delay of -o delay.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "nfs4aclfs.h"
#include "requests.h"

static std::atomic<int> in_flight;
/* The most requests in flight at once since the last read_peak. */
static std::atomic<int> peak;

void
request_begin()
{
	int now = ++in_flight;
	for (int seen = peak.load();
	     now > seen && !peak.compare_exchange_weak(seen, now);) {
	}
	if (unsigned us = opts.delay_us; us != 0) {
		struct timespec ts = {static_cast<time_t>(us / 1000000),
		    static_cast<long>(us % 1000000) * 1000};
		while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
		}
	}
}

void
request_end()
{
	--in_flight;
}

int
read_peak(char *value, size_t size)
{
	char text[16];
	int len = snprintf(text, sizeof(text), "%d", peak.load());
	if (size == 0)
		return len;
	if (static_cast<size_t>(len) > size)
		return -ERANGE;
	memcpy(value, text, len);
	peak = 0;
	return len;
}
