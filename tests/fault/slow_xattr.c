/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * LD_PRELOAD interposer for the tests of when read-ahead starts: every
 * getxattr and fgetxattr takes 200 microseconds more, spent busy on the
 * processor ($V4ACL_SLOW_XATTR=busy, as under a tracer or on a preempted
 * thread) or asleep (=sleep, as waiting on a round trip).  At exit the
 * most threads the process ran at once is written to $V4ACL_SLOW_REPORT.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int most_threads;

static long
now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

static int
threads_now(void)
{
	FILE *f = fopen("/proc/self/status", "re");
	char line[128];
	int n = 0;
	while (f != NULL && fgets(line, sizeof(line), f) != NULL)
		if (sscanf(line, "Threads: %d", &n) == 1)
			break;
	if (f != NULL)
		fclose(f);
	return n;
}

static void
delay(void)
{
	const char *how = getenv("V4ACL_SLOW_XATTR");
	const long wait = 200 * 1000;
	if (how != NULL && strcmp(how, "sleep") == 0) {
		struct timespec ts = {0, wait};
		nanosleep(&ts, NULL);
	} else {
		long end = now_ns() + wait;
		while (now_ns() < end)
			;
	}
	int n = threads_now();
	pthread_mutex_lock(&lock);
	if (n > most_threads)
		most_threads = n;
	pthread_mutex_unlock(&lock);
}

__attribute__((destructor)) static void
report(void)
{
	const char *path = getenv("V4ACL_SLOW_REPORT");
	FILE *f = path != NULL ? fopen(path, "we") : NULL;
	if (f != NULL) {
		fprintf(f, "%d\n", most_threads);
		fclose(f);
	}
}

ssize_t
getxattr(const char *path, const char *name, void *value, size_t size)
{
	typedef ssize_t (*fn)(const char *, const char *, void *, size_t);
	delay();
	return ((fn)dlsym(RTLD_NEXT, "getxattr"))(path, name, value, size);
}

ssize_t
fgetxattr(int fd, const char *name, void *value, size_t size)
{
	typedef ssize_t (*fn)(int, const char *, void *, size_t);
	delay();
	return ((fn)dlsym(RTLD_NEXT, "fgetxattr"))(fd, name, value, size);
}
