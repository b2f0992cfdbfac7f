/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The command's standard output.  Every write goes through here, so that
 * the first failing write is noticed with its cause, and nothing more is
 * written after it: a report cut short by a full disk or a closed stream
 * must never end in success.
 */
#ifndef V4ACL_CLI_OUTPUT_H
#define V4ACL_CLI_OUTPUT_H

#include <stddef.h>

#include <string_view>

#include "output_buffer.h"

namespace output {

/* A closed descriptor 1 is made to fail every write instead of being
 * taken by the next file opened. */
void guard_closed_stdout();

/* false once the stream has failed; later writes do nothing. */
bool write(const char *data, size_t len);
inline bool
write(std::string_view s)
{
	return write(s.data(), s.size());
}
bool flush();
bool failed();

/* Flushes; on failure warns "stdout: <cause>" and returns false. */
bool finish();

/*
 * For a program that writes thousands of small reports: after hold(),
 * writes gather in one buffer in front of stdio, which takes a buffer's
 * worth at a time and writes most of it without copying it again.  The
 * bytes and their order are the same; flush() and finish() write what is
 * held first.  false, holding nothing, when there is no memory for it.
 */
bool hold();
/*
 * While holding: the buffer itself, for a report assembled in place at
 * its end (anything appended is output, so a failed report is cut back),
 * then settle(), which writes the buffer once it is full.  Null otherwise.
 */
output_buffer *held();
void settle();

} // namespace output

#endif
