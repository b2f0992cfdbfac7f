/* SPDX-License-Identifier: BSD-2-Clause */
/* The JSON report of one file: write the document, print it. */
#include <sys/stat.h>

#include "json_writer.h"
#include "name_cache.h"
#include "output.h"
#include "print_json.h"
#include "v4acl.hpp"

int
print_acl_json(const char *path, nfs4_acl *loaded, const struct stat &st,
    int options)
{
	v4acl::acl_ptr acl(loaded);
	if (!acl)
		return -1;
	int trivial;
	if (!json_trivial(acl.get(), &trivial))
		return -1;
	/* One buffer for every file of the run. */
	static output_buffer out;
	out.len = 0;
	json_step step = json_write_report(out, acl.get(), trivial, st, path,
	    options, name_cache::lookup, nullptr);
	if (step != json_step::done) {
		json_warn(step);
		return -1;
	}
	acl.reset();
	/* The line and its newline, as puts would write them. */
	if (!out.reserve(1)) {
		json_warn(json_step::dump);
		return -1;
	}
	out.put('\n');
	output::write(out.view());
	return 0;
}
