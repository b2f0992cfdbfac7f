/* SPDX-License-Identifier: BSD-2-Clause */
/* getnfs4acl's text report of one file. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "name_cache.h"
#include "output.h"
#include "output_buffer.h"
#include "print_fast.h"
#include "print_text.h"
#include "text_report.h"
#include "v4acl.h"

namespace {

/*
 * A file's header and entry lines are assembled in one buffer and leave
 * in one write.  Should the buffer not grow, what it holds is written and
 * the piece goes straight after it, so the output stays the same.
 */
output_buffer out;

void
emit(std::string_view s)
{
	if (!out.append(s)) {
		output::write(out.view());
		out.len = 0;
		output::write(s);
	}
}

/*
 * print_acl_text where the output is held: the report is assembled at the
 * end of what is held, which saves copying it.  Every piece is output as
 * it is appended, as in the report's own buffer, which would be written
 * whole at any failure.
 */
int
print_held(output_buffer &held, const char *path, const nfs4_acl *acl,
    const struct stat &st, int options, bool quiet)
{
	if (!quiet) {
		/*
		 * Room for the whole header at once: the path and, at most,
		 * the labels, three numbers and the words of two values.
		 */
		const bool room = held.reserve(strlen(path) + 256);
		auto put = [&held, room](std::string_view s) {
			if (room)
				held.put(s);
			else
				output::write(s);
		};
		text_report::put_file_lines(put, path, st);
		int trivial;
		if (acl_is_trivial(acl, &trivial) != 0)
			return -1;
		text_report::put_acl_lines(put, trivial == 1,
		    aclflags_words(acl->acl_flags));
	}
	if (nfs4_acl_append_text(acl, options, name_cache::lookup, nullptr,
	        &held.data, &held.cap, &held.len) != 0) {
		int cause = errno;
		output::flush();
		fprintf(stderr, "%s: acl_to_text() failed: %s\n", path,
		    strerror(cause));
		return -1;
	}
	output::settle();
	return 0;
}

} // namespace

int
print_acl_text(const char *path, const nfs4_acl *acl, const struct stat &st,
    int options, bool quiet)
{
	if (acl == nullptr)
		return -1;
	if (output_buffer *held = output::held())
		return print_held(*held, path, acl, st, options, quiet);

	out.len = 0;
	if (!quiet) {
		text_report::put_file_lines(emit, path, st);
		int trivial;
		if (acl_is_trivial(acl, &trivial) != 0) {
			output::write(out.view());
			return -1;
		}
		text_report::put_acl_lines(emit, trivial == 1,
		    aclflags_words(acl->acl_flags));
	}

	if (nfs4_acl_append_text(acl, options, name_cache::lookup, nullptr,
	        &out.data, &out.cap, &out.len) != 0) {
		/* The cause, before writing can replace it. */
		int cause = errno;
		/* Lines already printed must come before the message. */
		output::write(out.view());
		output::flush();
		fprintf(stderr, "%s: acl_to_text() failed: %s\n", path,
		    strerror(cause));
		return -1;
	}
	output::write(out.view());
	return 0;
}

bool
render_acl_text(output_buffer &out, const char *path, const nfs4_acl *acl,
    const struct stat &st, int options, bool quiet)
{
	const size_t start = out.len;
	bool grown = true;
	auto put = [&out, &grown](std::string_view s) {
		if (grown && !out.append(s))
			grown = false;
	};
	if (!quiet) {
		text_report::put_file_lines(put, path, st);
		int trivial;
		if (acl_is_trivial(acl, &trivial) != 0) {
			out.len = start;
			return false;
		}
		text_report::put_acl_lines(put, trivial == 1,
		    aclflags_words(acl->acl_flags));
	}
	if (!grown ||
	    nfs4_acl_append_text(acl, options, name_cache::lookup, nullptr,
	        &out.data, &out.cap, &out.len) != 0) {
		out.len = start;
		return false;
	}
	return true;
}
