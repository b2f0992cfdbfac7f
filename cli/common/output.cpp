/* SPDX-License-Identifier: BSD-2-Clause */
/* The command's standard output, checked on every write. */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "output.h"

namespace {

/* The cause of the first failure, or 0 while every write has succeeded. */
int failure;

bool
note_failure()
{
	failure = errno != 0 ? errno : EIO;
	return false;
}

/* A write to stdio, the first failure noted. */
bool
put(const char *data, size_t len)
{
	errno = 0;
	if (fwrite(data, 1, len, stdout) != len)
		return note_failure();
	return true;
}

/*
 * Far larger than stdio's own buffer (a block), so that stdio writes the
 * bulk of each straight from here.
 */
constexpr size_t held_size = 64 * 1024;
bool holding = false;
output_buffer gathered;

/* Hands what is held to stdio; after a failure it is dropped. */
bool
put_held()
{
	size_t len = gathered.len;
	gathered.len = 0;
	if (failure != 0)
		return false;
	return len == 0 || put(gathered.data, len);
}

} // namespace

void
output::guard_closed_stdout()
{
	if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF)
		return;
	/* Read-only: every write to it fails with EBADF, as the closed one. */
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (fd >= 0 && fd != STDOUT_FILENO) {
		dup2(fd, STDOUT_FILENO);
		close(fd);
	}
}

bool
output::write(const char *data, size_t len)
{
	if (failure != 0)
		return false;
	if (holding) {
		if (gathered.len + len > held_size && !put_held())
			return false;
		if (len < held_size) {
			gathered.put(std::string_view(data, len));
			return true;
		}
	}
	return put(data, len);
}

bool
output::flush()
{
	if (failure != 0 || !put_held())
		return false;
	errno = 0;
	if (fflush(stdout) != 0)
		return note_failure();
	return true;
}

bool
output::failed()
{
	return failure != 0;
}

bool
output::finish()
{
	if (flush())
		return true;
	warnx("stdout: %s", strerror(failure));
	return false;
}

bool
output::hold()
{
	holding = gathered.reserve(held_size);
	return holding;
}

output_buffer *
output::held()
{
	return holding ? &gathered : nullptr;
}

void
output::settle()
{
	if (gathered.len >= held_size || failure != 0)
		put_held();
}
