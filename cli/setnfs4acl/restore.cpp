/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Restoring a report: files are independent, and each one's calls wait on
 * the file system, so a few threads share them.  Every path is resolved
 * with no symbolic link in it (and beneath --root, never out of it), so
 * that nothing is written through a link, whoever placed it.
 */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commit.h"
#include "descriptor_table.h"
#include "restore.h"
#include "target.h"

namespace {

/* Where the paths of the report are found. */
struct report_base {
	int dirfd = AT_FDCWD;
	/* --root as given, or null: paths from the working directory. */
	const char *root = nullptr;
};

/*
 * What commit did to one item's file, kept for -v and -c at the end; its
 * changes counted as they happen, for the progress line.
 */
struct item_log final : change_log {
	progress *shown = nullptr;
	std::optional<change> got;

	void note(const std::string &, const change &c) override
	{
		got = c;
		if (c.changed)
			shown->changed();
	}
};

/* Opens the file that item names into t; the reason when that fails. */
std::string
open_item(const restore_item &item, const report_base &base, set_target &t)
{
	const char *path = item.path.c_str();
	if (base.root != nullptr) {
		/* As tar -C does: an absolute path is taken beneath the root. */
		path += strspn(path, "/");
		if (*path == '\0')
			path = ".";
	}
	if (t.open_resolved(base.dirfd, path, base.root != nullptr) == 0)
		return {};
	if (errno == ELOOP)
		return "a symbolic link is in the way";
	if (errno == EXDEV && base.root != nullptr)
		return std::string("leads out of ") + base.root;
	return strerror(errno);
}

/*
 * Gives the file open in t the value of item; the reason when that fails.
 * Runs in the restore threads: it writes no message and touches nothing
 * shared but the file, the counts of the progress line (and, under
 * --test, which runs one thread, the output).
 */
std::string
apply_item(const restore_item &item, set_target &t, commit_mode mode,
    item_log &log)
{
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
	mode.log = &log;
	std::string why;
	commit(t, item.path, acl.get(), exact, mode, why);
	return why;
}

std::string
restore_one(const restore_item &item, const report_base &base,
    const commit_mode &mode, item_log &log)
{
	if (!item.fault.empty())
		return item.fault;
	set_target t;
	std::string why = open_item(item, base, t);
	return why.empty() ? apply_item(item, t, mode, log) : why;
}

/* Counts item i, done, for the progress line. */
void
count_done(progress &shown, const std::string &why)
{
	shown.seen();
	if (!why.empty())
		shown.failed();
}

/*
 * How many items one descriptor table holds of a window: two windows'
 * descriptors, and what a thread's table copies at its start, stay well
 * within what the process may hold.
 */
size_t
window_size()
{
	struct rlimit rl;
	size_t room = 1024;
	if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
		room = static_cast<size_t>(rl.rlim_cur);
	return std::clamp<size_t>(room / 4, 1, 256);
}

/* The items of a report from first to last, opened. */
struct window {
	size_t first = 0, last = 0;
	std::vector<std::optional<set_target>> targets;
	/* The thread that opened each item; only it may use the descriptor. */
	std::vector<unsigned> opener;
	/* Its opened items by file, then in report order. */
	std::vector<std::tuple<dev_t, ino_t, size_t>> by_file;
	/*
	 * What each thread gives values to: an item, and the item whose
	 * descriptor (one that thread opened) reaches its file.
	 */
	std::vector<std::vector<std::pair<size_t, size_t>>> work;

	window(size_t size, unsigned threads) :
	    targets(size), opener(size), work(threads)
	{
		by_file.reserve(size);
		for (auto &w : work)
			w.reserve(size);
	}

	/*
	 * Hands each file to the thread that opened its first item, with all
	 * its items in report order; allocates nothing.
	 */
	void group() noexcept
	{
		by_file.clear();
		for (size_t i = first; i < last; i++)
			if (const std::optional<set_target> &t =
			        targets[i - first])
				by_file.emplace_back(t->status().st_dev,
				    t->status().st_ino, i);
		std::sort(by_file.begin(), by_file.end());
		for (auto &w : work)
			w.clear();
		size_t head = 0;
		for (size_t g = 0; g < by_file.size(); g++) {
			const auto &[dev, ino, i] = by_file[g];
			if (g == 0 || dev != std::get<0>(by_file[g - 1]) ||
			    ino != std::get<1>(by_file[g - 1]))
				head = i;
			work[opener[head - first]].emplace_back(i, head);
		}
	}
};

/*
 * The report a window at a time, in report order: while the files of one
 * window are given their values, those of the next are opened (which
 * writes nothing).  The items of a window that name one file (whatever
 * the spelling of their paths, hard links too) go to one thread in report
 * order, so the last of them is what the file keeps; a file's items in
 * later windows come after, as windows are given their values one after
 * the other.
 *
 * Each thread gives values through the descriptors it opened itself, so
 * that it can keep a descriptor table of its own: threads that share one
 * contend for its lock at every open and close, and pay for a reference
 * at every call through a descriptor.
 */
void
restore_in_threads(const std::vector<restore_item> &report,
    const report_base &base, const commit_mode &mode, unsigned threads,
    std::vector<std::string> &why, std::vector<item_log> &logs, progress &shown)
{
	const size_t n = report.size();
	/* What one descriptor table may hold of one window. */
	const size_t share = window_size();
	/*
	 * At most eight shares a window, whatever the number of threads: the
	 * windows' memory (a target and its value an item) stays bounded.
	 */
	const size_t shares = std::min(threads, 8u);
	const size_t most = std::min(n, share * shares);
	window windows[2] = {window(most, threads), window(most, threads)};
	/* The window given its values in this step, and the one opened. */
	window *applying = &windows[0], *opening = &windows[1];
	/*
	 * A window is as large as every thread's share once each has a table
	 * of its own; until then (or when one could not have it), one share.
	 */
	size_t size = share;
	std::atomic<unsigned> own_tables{1};
	opening->last = std::min(n, size);
	std::atomic<size_t> next_open{0};

	auto next_step = [&]() noexcept {
		opening->group();
		std::swap(applying, opening);
		if (own_tables.load(std::memory_order_relaxed) == threads)
			size = share * shares;
		opening->first = applying->last;
		opening->last = std::min(n, opening->first + size);
		next_open.store(0, std::memory_order_relaxed);
	};
	std::barrier sync(static_cast<std::ptrdiff_t>(threads), next_step);

	auto worker = [&](unsigned self) {
		/* The items this thread opened in the opening window. */
		size_t opened = 0;
		/*
		 * Opens the next item of the opening window; false when none
		 * is left, or when this thread holds its share.
		 */
		auto open_one = [&]() {
			if (opened == share)
				return false;
			const size_t i =
			    opening->first + next_open.fetch_add(1);
			if (i >= opening->last)
				return false;
			if (!report[i].fault.empty()) {
				why[i] = report[i].fault;
				count_done(shown, why[i]);
				return true;
			}
			std::optional<set_target> &t =
			    opening->targets[i - opening->first];
			t.emplace();
			opening->opener[i - opening->first] = self;
			opened++;
			why[i] = open_item(report[i], base, *t);
			if (!why[i].empty()) {
				count_done(shown, why[i]);
				t.reset();
			}
			return true;
		};
		size_t next_work = 0;
		/* Gives the next of this thread's items its value. */
		auto apply_one = [&]() {
			const auto &work = applying->work[self];
			if (next_work == work.size())
				return false;
			const auto [i, head] = work[next_work++];
			why[i] = apply_item(report[i],
			    *applying->targets[head - applying->first], mode,
			    logs[i]);
			count_done(shown, why[i]);
			return true;
		};
		while (applying->last > applying->first ||
		    opening->last > opening->first) {
			/*
			 * Writes and opens in turn, so that both kinds of
			 * request keep the file system busy.
			 */
			bool opens = true, applies = true;
			while (opens || applies) {
				applies = applies && apply_one();
				opens = opens && open_one();
			}
			/*
			 * Every descriptor is closed by the thread that opened
			 * it, in whose table it is.
			 */
			for (size_t i = applying->first; i < applying->last;
			     i++)
				if (applying->opener[i - applying->first] ==
				    self)
					applying->targets[i - applying->first]
					    .reset();
			opened = 0;
			next_work = 0;
			sync.arrive_and_wait();
		}
	};
	std::vector<std::thread> pool;
	for (unsigned k = 1; k < threads; k++)
		pool.emplace_back([&, k]() {
			/* What the table copies of the caller's files closes with it. */
			if (own_descriptor_table())
				own_tables.fetch_add(1,
				    std::memory_order_relaxed);
			worker(k);
		});
	worker(0);
	for (std::thread &t : pool)
		t.join();
}

} // namespace

/* Messages come in report order at the end. */
void
restore_all(run &r)
{
	const std::vector<restore_item> &report = r.p.report;
	const size_t n = report.size();
	const unsigned threads = r.p.test || n < 64 ? 1 : restore_threads();
	const commit_mode mode = r.mode();

	report_base base;
	if (r.p.root != nullptr) {
		/* The root itself is the user's to name, links and all. */
		base.dirfd = open(r.p.root, O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (base.dirfd < 0) {
			warn("%s", r.p.root);
			r.status = 1;
			return;
		}
		base.root = r.p.root;
	}

	std::vector<std::string> why(n);
	std::vector<item_log> logs(n);
	for (item_log &log : logs)
		log.shown = &r.shown;
	if (threads == 1) {
		for (size_t i = 0; i < n; i++) {
			why[i] = restore_one(report[i], base, mode, logs[i]);
			count_done(r.shown, why[i]);
		}
	} else {
		restore_in_threads(report, base, mode, threads, why, logs,
		    r.shown);
	}
	if (base.dirfd != AT_FDCWD)
		close(base.dirfd);
	for (size_t i = 0; i < n; i++) {
		if (!why[i].empty())
			r.fail_counted(report[i].path, why[i]);
		else if (logs[i].got)
			r.say(report[i].path, *logs[i].got);
	}
}
