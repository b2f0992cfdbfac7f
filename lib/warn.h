/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Messages of the library.  Writing to standard error can fail and set
 * errno, and the caller of a failing operation reads errno right after the
 * message: both helpers leave it as they found it.  A thread that set a
 * sink (nfs4_set_message_sink) gets its messages there instead.
 */
#ifndef V4ACL_WARN_H
#define V4ACL_WARN_H

#include <err.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "v4acl.h"

namespace v4acl::detail {

struct message_hook {
	nfs4_message_sink sink;
	void *arg;
};

/* Per thread, so that the threads of a program never race over it. */
inline constinit thread_local message_hook current_hook{nullptr, nullptr};

/*
 * The formatted message to the thread's sink, without the newlines that
 * end it.  Most messages fit the buffer on the stack; a longer one that
 * finds no memory goes out cut short rather than not at all.
 */
[[gnu::format(printf, 2, 0)]] inline void
to_sink(const message_hook &hook, const char *fmt, va_list ap)
{
	char small[256];
	char *text = small;
	va_list again;
	va_copy(again, ap);
	int n = vsnprintf(small, sizeof(small), fmt, ap);
	size_t len = n < 0 ? 0 : static_cast<size_t>(n);
	if (n < 0) {
		small[0] = '\0';
	} else if (len >= sizeof(small)) {
		char *big = static_cast<char *>(malloc(len + 1));
		if (big != nullptr) {
			vsnprintf(big, len + 1, fmt, again);
			text = big;
		} else {
			len = sizeof(small) - 1;
		}
	}
	va_end(again);
	while (len > 0 && text[len - 1] == '\n')
		text[--len] = '\0';
	hook.sink(hook.arg, text);
	if (text != small)
		free(text);
}

/* "progname: message\n", as warnx writes it. */
[[gnu::format(printf, 1, 2)]] inline void
warnx_keep_errno(const char *fmt, ...)
{
	int saved = errno;
	va_list ap;
	va_start(ap, fmt);
	const message_hook hook = current_hook;
	if (hook.sink != nullptr)
		to_sink(hook, fmt, ap);
	else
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
	const message_hook hook = current_hook;
	if (hook.sink != nullptr)
		to_sink(hook, fmt, ap);
	else
		vfprintf(stderr, fmt, ap);
	va_end(ap);
	errno = saved;
}

} // namespace v4acl::detail

#endif
