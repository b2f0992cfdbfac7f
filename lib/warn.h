/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Messages of the library.  Writing to standard error can fail and set
 * errno, and the caller of a failing operation reads errno right after the
 * message: both helpers leave it as they found it.
 */
#ifndef V4ACL_WARN_H
#define V4ACL_WARN_H

#include <err.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

namespace v4acl::detail {

/* "progname: message\n", as warnx writes it. */
[[gnu::format(printf, 1, 2)]] inline void
warnx_keep_errno(const char *fmt, ...)
{
	int saved = errno;
	va_list ap;
	va_start(ap, fmt);
	vwarnx(fmt, ap);
	va_end(ap);
	errno = saved;
}

/* A message as it stands, without the program's name. */
[[gnu::format(printf, 1, 2)]] inline void
note_keep_errno(const char *fmt, ...)
{
	int saved = errno;
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	errno = saved;
}

} // namespace v4acl::detail

#endif
