/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * LD_PRELOAD interposer for the restore tests: openat2 with
 * RESOLVE_BENEATH fails with EAGAIN every time, as the kernel answers
 * while renames or mounts elsewhere keep changing the tree it resolves
 * in.  Every other system call goes through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef long (*syscall_fn)(long, long, long, long, long, long, long);

long
syscall(long number, ...)
{
	va_list ap;
	va_start(ap, number);
	long a[6];
	for (int i = 0; i < 6; i++)
		a[i] = va_arg(ap, long);
	va_end(ap);
	if (number == SYS_openat2) {
		const struct open_how *how = (const struct open_how *)a[2];
		if (how != NULL && (how->resolve & RESOLVE_BENEATH) != 0) {
			errno = EAGAIN;
			return -1;
		}
	}
	syscall_fn real = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
	return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
