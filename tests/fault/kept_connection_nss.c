/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * LD_PRELOAD interposer for the tests of name look-ups in threads: the
 * name service keeps a connection open from its first look-up on, as
 * directory-service clients do, and a look-up made where that descriptor
 * is not the connection (a thread with a descriptor table of its own)
 * fails with EBADF instead of answering.  Every answer otherwise comes
 * from the next library (nss_wrapper, or the C library).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int connection = -1;
static struct stat connected;

/* 0 while the connection is where it was made, EBADF otherwise. */
static int
connection_state(void)
{
	int r = 0;
	pthread_mutex_lock(&lock);
	if (connection < 0) {
		int pair[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) ==
		        0 &&
		    fstat(pair[0], &connected) == 0)
			connection = pair[0];
		else
			r = EIO;
	} else {
		struct stat now;
		if (fstat(connection, &now) != 0 ||
		    now.st_dev != connected.st_dev ||
		    now.st_ino != connected.st_ino)
			r = EBADF;
	}
	pthread_mutex_unlock(&lock);
	return r;
}

#define INTERPOSE(name, record, key_type) \
	int name(key_type key, struct record *out, char *buf, size_t len, \
	    struct record **found) \
	{ \
		typedef int (*fn)(key_type, struct record *, char *, size_t, \
		    struct record **); \
		int r = connection_state(); \
		if (r != 0) { \
			*found = NULL; \
			return r; \
		} \
		return ( \
		    (fn)dlsym(RTLD_NEXT, #name))(key, out, buf, len, found); \
	}

INTERPOSE(getpwuid_r, passwd, uid_t)
INTERPOSE(getgrgid_r, group, gid_t)
INTERPOSE(getpwnam_r, passwd, const char *)
INTERPOSE(getgrnam_r, group, const char *)
