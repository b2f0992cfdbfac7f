/* SPDX-License-Identifier: BSD-2-Clause */
/* The JSON report of one file: write the document, print it. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "json_writer.h"
#include "name_cache.h"
#include "output.h"
#include "print_json.h"
#include "recursive.h"
#include "v4acl.h"

namespace {

/* The warning of a failed step, about a file beneath an operand. */
void
warn_beneath(const char *path, json_step step)
{
	report_options plain;
	switch (step) {
	case json_step::done:
		break;
	case json_step::build:
		warn_path(plain, path,
		    "Failed to convert NFSv4 ACL to JSON: %s", strerror(errno));
		break;
	case json_step::trivial:
		warn_path(plain, path, "acl_is_trivial() failed");
		break;
	case json_step::uid:
		warn_path(plain, path, "failed to add uid to JSON output");
		break;
	case json_step::gid:
		warn_path(plain, path, "failed to add gid to JSON output");
		break;
	case json_step::path:
		warn_path(plain, path,
		    "JSON cannot carry a path that is not valid UTF-8; use the "
		    "text form");
		break;
	case json_step::dump:
		warn_path(plain, path, "Failed to convert ACL to JSON text");
		break;
	}
}

} // namespace

int
print_acl_json(const char *path, const nfs4_acl *acl, const struct stat &st,
    int options, bool beneath)
{
	if (acl == nullptr)
		return -1;
	int trivial;
	if (!json_trivial(acl, &trivial))
		return -1;
	/*
	 * Assembled where the output is held, if it is, which saves copying
	 * each report; else in one buffer for every file of the run.
	 */
	static output_buffer own;
	output_buffer *held = output::held();
	output_buffer &out = held != nullptr ? *held : own;
	if (held == nullptr)
		own.len = 0;
	const size_t start = out.len;
	json_step step = json_write_report(out, acl, trivial, st, path, options,
	    name_cache::lookup, nullptr);
	if (step != json_step::done) {
		if (beneath)
			warn_beneath(path, step);
		else
			json_warn(step);
		return -1;
	}
	/* The line and its newline, as puts would write them. */
	if (!out.reserve(1)) {
		out.len = start;
		if (beneath)
			warn_beneath(path, json_step::dump);
		else
			json_warn(json_step::dump);
		return -1;
	}
	out.put('\n');
	if (held != nullptr)
		output::settle();
	else
		output::write(out.view());
	return 0;
}

bool
render_acl_json(output_buffer &out, const char *path, const nfs4_acl *acl,
    const struct stat &st, int options)
{
	const size_t start = out.len;
	int trivial;
	if (acl_is_trivial(acl, &trivial) != 0)
		return false;
	if (json_write_report(out, acl, trivial, st, path, options,
	        name_cache::lookup, nullptr) != json_step::done)
		return false;
	if (!out.reserve(1)) {
		out.len = start;
		return false;
	}
	out.put('\n');
	return true;
}
