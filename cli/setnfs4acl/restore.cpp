/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Restoring a report: files are independent, and each one's calls wait on
 * the file system, so a few threads share them.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commit.h"
#include "restore.h"
#include "target.h"

namespace {

/*
 * Gives one file of the report its value; the reason when that fails.
 * Runs in the restore threads: it writes no message and touches nothing
 * shared but the file (and, under --test, which runs one thread, the
 * output).
 */
std::string
restore_one(const restore_item &item, const commit_mode &mode)
{
	set_target t;
	if (t.open(AT_FDCWD, item.path.c_str(), false) != 0)
		return strerror(errno);
	if (t.read_value() != 0 && errno != ENODATA)
		return std::string("cannot read the ACL: ") + strerror(errno);
	v4acl::acl_ptr acl(acl_nfs4_xattr_load(item.value.data(),
	    static_cast<uint32_t>(item.value.size()), t.is_dir()));
	if (!acl)
		return errno == EINVAL ?
		    "inheritance flags on a non-directory" :
		    strerror(errno);
	flag_rule exact;
	exact.exact = true;
	std::string why;
	commit(t, item.path, acl.get(), exact, mode, why);
	return why;
}

} // namespace

/*
 * The items of one path go to one thread, in report order; messages come
 * in report order at the end.
 */
void
restore_all(run &r)
{
	const std::vector<restore_item> &report = r.p.report;
	const size_t n = report.size();
	const unsigned threads = r.p.test || n < 64 ? 1 : restore_threads();
	const commit_mode mode = r.mode();
	std::vector<std::string> why(n);
	auto worker = [&](unsigned k) {
		for (size_t i = 0; i < n; i++)
			if (threads == 1 ||
			    std::hash<std::string>()(report[i].path) %
			            threads ==
			        k)
				why[i] = restore_one(report[i], mode);
	};
	if (threads == 1) {
		worker(0);
	} else {
		std::vector<std::thread> pool;
		for (unsigned k = 0; k < threads; k++)
			pool.emplace_back(worker, k);
		for (std::thread &t : pool)
			t.join();
	}
	for (size_t i = 0; i < n; i++)
		if (!why[i].empty())
			r.fail(report[i].path, why[i]);
}
