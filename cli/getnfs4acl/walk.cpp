/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The walk of getnfs4acl -R.
 *
 * Every file is reached relative to its directory's descriptor, never
 * through a symbolic link (acl_nfs4_get_valueat), and a directory is
 * listed through the descriptor that its ACL came from, so that nothing
 * outside the tree is read however its names are replaced meanwhile.
 * Where calls are cheap and nothing else resolves paths, the cursor reads
 * a regular file by its name in the working directory instead, made the
 * directory being read with fchdir (cwd_reader): two calls a file where
 * a descriptor of its own costs four.
 *
 * The files known so far form a tree: the listings of the directories
 * read, each entry with what its read gave.  The caller's cursor moves
 * through it in walk order and reads each file itself, as long as reads
 * are fast.  Once two reads in a row prove slow, a pool of threads reads
 * ahead: each worker claims the first entry, in walk order, that nobody
 * has claimed, reads it, and for a directory also lists it, which makes
 * its entries claimable.  A directory still being read hides what lies
 * beneath it, so the workers pass on to the entries after it: directory
 * reads and attribute reads are in flight together.
 *
 * Where reads stay fast but the walk proves long (fast_walk_after files), a
 * few threads read ahead in the same way, each claiming a batch of the
 * regular files that follow in one directory, so that a hand-over carries
 * many reads; each reads its batch by name in a working directory of its
 * own (unshare CLONE_FS), as the cursor does in the process's.  Given a
 * renderer, they also render each regular file read without a failure,
 * from its path made as the cursor makes it, which leaves the cursor's
 * thread, the bound of a fast walk, little more than the writes.
 *
 * At most a window of entries is claimed and not yet printed.  The claims
 * made past a directory still being read count apart, within a smaller
 * budget: once that directory's entries are known, they come first in
 * walk order, and the whole window is theirs, however long the cursor
 * then stays beneath it.  An entry that the cursor reaches and no worker
 * has claimed the cursor reads itself, so the walk never waits on a full
 * window.
 *
 * Memory and descriptors: the listings on the cursor's path (one per
 * level), those of the directories read ahead (within the window), and
 * the window's values or reports, with as many spare records.  A
 * listing is released, its descriptor closed, as soon as the cursor has
 * left it.
 */
#include "walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "read_timing.h"
#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using read_timing::fast_batch;
using read_timing::fast_pool_threads;
using read_timing::pool_threads;
using read_timing::timed;

/*
 * As for the operands (readahead.cpp): a remote server serves a few tens
 * of requests at once, and two slow reads in a row start the pool.  The
 * window is wider than there, as a directory read ahead holds back what
 * lies beneath it until its listing is in.
 */
constexpr int window = 4 * pool_threads;
/* Claims past a directory being read: the next few directories, say. */
constexpr int past_window = pool_threads;
/* Fast reads: a batch for each thread and two waiting to print. */
constexpr int
fast_window(int threads)
{
	return (threads + 2) * fast_batch;
}
constexpr int fast_past_window = 2 * fast_batch;
/*
 * Fast readers that also render leave the cursor little but the writes,
 * so more of them pay; beyond six, each file's CPU time grows faster than
 * the walk gains.
 */
constexpr int fast_render_walk_threads = 6;

struct listing;

/* What the calls for one file gave. */
struct file_read {
	walked_file::step failed = walked_file::none;
	int err = 0;
	/* A link, a device, a FIFO or a socket: not printed. */
	bool skip = false;
	struct stat st {};
	v4acl::malloc_ptr<char> value;
	size_t len = 0;
	int list_err = 0;
	std::unique_ptr<listing> dir;
	/* A fast reader's report of the file (walk_renderer). */
	bool rendered = false;
	output_buffer report;

	/* As new, but for the memory of the report's buffer. */
	void clear()
	{
		output_buffer kept;
		kept.swap(report);
		*this = file_read{};
		report.swap(kept);
		report.len = 0;
	}
};

/*
 * The record for a read: spare, cleared, where there is one, or a new one;
 * null when memory runs out.
 */
std::unique_ptr<file_read>
record_for(std::unique_ptr<file_read> &spare)
{
	if (!spare)
		return std::unique_ptr<file_read>(new (std::nothrow) file_read);
	spare->clear();
	return std::move(spare);
}

struct entry {
	size_t name; /* offset in the listing's names */
	ino_t ino;   /* as listed */
	unsigned char type;
	enum : unsigned char { unclaimed, claimed, ready, taken } state;
	/* A worker's claim made past a directory being read. */
	bool past;
	std::unique_ptr<file_read> read; /* while ready */
	/* A directory read: its listing, until the cursor has left it. */
	std::unique_ptr<listing> sub;
};

/* Listings by number: one freed may leave its address to another. */
std::atomic<unsigned long> listings_made{0};

struct listing {
	unsigned long id = ++listings_made;
	int fd = -1;
	dev_t dev = 0; /* the directory's */
	/* The cursor's fchdir to it failed: it reads them by descriptor. */
	bool no_chdir = false;
	/*
	 * Where the walk renders: the directory's path as the cursor makes
	 * it, set before its entries can be claimed (named), so that a fast
	 * reader makes each entry's path as the cursor does.
	 */
	bool named = false;
	std::string path;
	std::string names;
	std::vector<entry> entries;
	/*
	 * Entries before it need nothing more: read, and everything beneath
	 * them claimed.  The claims start there.
	 */
	size_t scan = 0;

	listing() = default;
	listing(const listing &) = delete;
	listing &operator=(const listing &) = delete;
	~listing()
	{
		if (fd >= 0)
			close(fd);
	}
	const char *name(size_t i) const
	{
		return names.data() + entries[i].name;
	}
};

/*
 * The path of the entry name of the directory dir, as the cursor makes it:
 * a '/' between them unless dir ends in one.
 */
void
join_path(std::string &out, const std::string &dir, const char *name)
{
	out.assign(dir);
	if (out.empty() || out.back() != '/')
		out.push_back('/');
	out.append(name);
}

bool
is_dot_or_dotdot(const char *name)
{
	return name[0] == '.' &&
	    (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/*
 * The entries of the directory open as fd that the walk may print, in
 * byte order of their names: what readdir calls a link, a device, a FIFO
 * or a socket is passed over unopened.  0, or the errno of the failure.
 */
int
list_dir(int fd, listing &out)
{
	try {
		alignas(struct dirent64) char buf[32768];
		for (;;) {
			ssize_t n = getdents64(fd, buf, sizeof(buf));
			if (n < 0)
				return errno;
			if (n == 0)
				break;
			for (ssize_t off = 0; off < n;) {
				const auto *de =
				    reinterpret_cast<const struct dirent64 *>(
				        buf + off);
				off += de->d_reclen;
				if (is_dot_or_dotdot(de->d_name))
					continue;
				if (de->d_type != DT_REG &&
				    de->d_type != DT_DIR &&
				    de->d_type != DT_UNKNOWN)
					continue;
				out.entries.push_back({out.names.size(),
				    de->d_ino, de->d_type, entry::unclaimed,
				    false, nullptr, nullptr});
				out.names.append(de->d_name);
				out.names.push_back('\0');
			}
		}
		const char *names = out.names.data();
		std::sort(out.entries.begin(), out.entries.end(),
		    [names](const entry &a, const entry &b) {
			    return strcmp(names + a.name, names + b.name) < 0;
		    });
	} catch (const std::bad_alloc &) {
		out.entries.clear();
		return ENOMEM;
	}
	return 0;
}

/*
 * What acl_nfs4_get_valueat gives for fd, a descriptor open for reading,
 * with AT_EMPTY_PATH; every valid value is read into a buffer of the
 * largest valid size and copied to one of its own size, which spares the
 * allocator a large block per file.
 */
int
value_of_open(int fd, struct stat *st, void **value, size_t *len)
{
	if (fstat(fd, st) != 0)
		return -1;
	char buf[NFS4_XATTR_MAX_SIZE];
	ssize_t n = fgetxattr(fd, NFS4_ACL_XATTR, buf, sizeof(buf));
	if (n < 0) {
		/* Larger than any valid value: read whole all the same. */
		if (errno == ERANGE)
			return acl_nfs4_get_value(nullptr, fd, value, len);
		return -1;
	}
	/* An empty value still gets a buffer of its own. */
	void *copy = malloc(n > 0 ? static_cast<size_t>(n) : 1);
	if (copy == nullptr) {
		errno = ENOMEM;
		return -1;
	}
	memcpy(copy, buf, static_cast<size_t>(n));
	*value = copy;
	*len = static_cast<size_t>(n);
	return 0;
}

/*
 * Reads the file name of the directory open as dirfd, whose directory
 * entry says type; a directory is also listed.  With cheap_calls, a
 * regular file is opened for reading.  Null only when memory runs out.
 */
std::unique_ptr<file_read>
read_file(int dirfd, const char *name, unsigned char type, bool cheap_calls,
    std::unique_ptr<file_read> &&spare = nullptr)
{
	std::unique_ptr<file_read> r = record_for(spare);
	if (!r)
		return r;
	/*
	 * A directory is opened for reading at once: its ACL and its
	 * entries then come through one descriptor.  One that will not open
	 * so (replaced by another kind of file, or not readable) is read as
	 * any file.  Where calls are cheap, so is a regular file: that
	 * descriptor reads the value itself, where an O_PATH one takes the
	 * longer way through /proc (where every call is a round trip, the
	 * open and close would cost two).
	 */
	int dfd = -1;
	int dir_err = 0;
	if (type == DT_DIR) {
		dfd = openat(dirfd, name,
		    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (dfd < 0)
			dir_err = errno;
	} else if (type == DT_REG && cheap_calls) {
		dfd = openat(dirfd, name,
		    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
	}
	void *value = nullptr;
	size_t len = 0;
	r->st.st_mode = 0;
	int rc = dfd >= 0 ? value_of_open(dfd, &r->st, &value, &len) :
	                    acl_nfs4_get_valueat(dirfd, name,
	                        AT_SYMLINK_NOFOLLOW, &value, &len, &r->st);
	int err = errno;
	/* No status: the file was not reached. */
	if (r->st.st_mode == 0) {
		if (dfd >= 0)
			close(dfd);
		r->failed = walked_file::reach;
		r->err = err;
		return r;
	}
	if (!S_ISREG(r->st.st_mode) && !S_ISDIR(r->st.st_mode)) {
		if (dfd >= 0)
			close(dfd);
		r->skip = true;
		return r;
	}
	if (rc == 0) {
		r->value.reset(static_cast<char *>(value));
		r->len = len;
	} else {
		r->failed = walked_file::read_acl;
		r->err = err;
	}
	if (!S_ISDIR(r->st.st_mode)) {
		if (dfd >= 0)
			close(dfd);
		return r;
	}
	if (dfd < 0) {
		/* Listed as not a directory: read it again, as one. */
		if (type != DT_DIR)
			return read_file(dirfd, name, DT_DIR, cheap_calls);
		r->list_err = dir_err;
		return r;
	}
	std::unique_ptr<listing> l(new (std::nothrow) listing);
	if (!l) {
		close(dfd);
		r->list_err = ENOMEM;
		return r;
	}
	l->fd = dfd;
	l->dev = r->st.st_dev;
	r->list_err = list_dir(dfd, *l);
	if (r->list_err == 0)
		r->dir = std::move(l);
	return r;
}

/* Whether a is earlier than b. */
bool
earlier(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec < b.tv_sec ||
	    (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/*
 * Reads of regular files by name in a working directory made the
 * directory being read: the cursor's, in the process's working directory,
 * or a fast reader's, in one of its own.
 */
struct cwd_reader {
	bool enabled = false;
	/* Listings it may not enter are marked so (the cursor's only). */
	bool marks = false;
	unsigned long cwd = 0; /* the listing entered last, or 0 */
	int misses = 0;
	int hits = 0;

	std::unique_ptr<file_read> read(listing &l, size_t i,
	    std::unique_ptr<file_read> &spare);
};

/*
 * A regular file read where calls are cheap, without a descriptor of its
 * own: two calls by name in the working directory, made the directory
 * being read, instead of four.  The value is read first, then the status.
 * Both are of the file as listed when the status shows its device and
 * inode, and a change time from before the value was read: a file moved
 * away and back meanwhile would carry a later one (renames and links set
 * it, from the clock read here).  Anything else, a value larger than any
 * valid one too, is read again by descriptor.  Null when the descriptor
 * way is to be taken.
 */
std::unique_ptr<file_read>
cwd_reader::read(listing &l, size_t i, std::unique_ptr<file_read> &spare)
{
	if (cwd != l.id) {
		if ((marks && l.no_chdir) || fchdir(l.fd) != 0) {
			if (marks)
				l.no_chdir = true;
			return nullptr;
		}
		cwd = l.id;
	}
	const entry &e = l.entries[i];
	const char *name = l.name(i);
	struct timespec before;
	clock_gettime(CLOCK_REALTIME_COARSE, &before);
	char buf[NFS4_XATTR_MAX_SIZE];
	ssize_t n = lgetxattr(name, NFS4_ACL_XATTR, buf, sizeof(buf));
	int err = errno;
	struct stat st;
	if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode) ||
	    st.st_dev != l.dev || !earlier(st.st_ctim, before) ||
	    (n < 0 && err == ERANGE))
		return nullptr;
	if (st.st_ino != e.ino) {
		/* A file system whose listings never give it: stop trying. */
		if (++misses >= 8 && hits == 0)
			enabled = false;
		return nullptr;
	}
	hits++;
	std::unique_ptr<file_read> r = record_for(spare);
	if (!r)
		return r;
	r->st = st;
	if (n < 0) {
		r->failed = walked_file::read_acl;
		r->err = err;
		return r;
	}
	r->value.reset(static_cast<char *>(malloc(n > 0 ? n : 1)));
	if (!r->value) {
		r->failed = walked_file::read_acl;
		r->err = ENOMEM;
		return r;
	}
	memcpy(r->value.get(), buf, static_cast<size_t>(n));
	r->len = static_cast<size_t>(n);
	return r;
}

} // namespace

struct tree_walk::state {
	/* A listing the cursor is in, and the entry that holds it. */
	struct frame {
		listing *l;
		size_t next;
		size_t path_len;
		entry *owner; /* null for the operand's own listing */
		/* Entries before it the cursor has taken in advance. */
		size_t taken_end;
	};

	std::mutex m;
	std::condition_variable ready_cv; /* the cursor waits for an entry */
	/* The entry it waits for, so that fast readers wake it only for it. */
	const entry *wanted = nullptr;
	std::condition_variable work_cv; /* workers wait for work or room */
	listing root;
	int root_err = 0;
	bool stop = false;
	/* Entries claimed by workers and not yet taken, and those of them
	 * claimed past a directory being read; the bounds of both. */
	int ahead = 0;
	int ahead_past = 0;
	int ahead_max = window;
	int ahead_past_max = past_window;
	/* The threads read ahead of fast reads, in batches. */
	bool fast = false;
	/* What the fast readers render, or null for nothing. */
	walk_renderer *render = nullptr;
	/*
	 * The records of files printed, their reports' buffers with them,
	 * given back for the fast readers to fill again: one freed by the
	 * cursor's thread would go back to its reader's heap under that
	 * heap's lock, one at a time.
	 */
	std::vector<std::unique_ptr<file_read>> spare;
	/* Those the cursor gave back between two holds of the lock. */
	std::vector<std::unique_ptr<file_read>> returned;
	std::vector<std::thread> threads;
	/* The claims' walk, kept to reuse its memory; under m. */
	struct pos {
		listing *l;
		size_t i;
		bool settled;
	};
	std::vector<pos> claim_path;

	/* The cursor's, touched by the caller's thread alone. */
	std::vector<frame> stack;
	std::string path;
	std::unique_ptr<file_read> current;
	/* What a read without memory for its record gives. */
	file_read no_memory;
	/* Reads of files other than directories, the measure of speed. */
	long reads = 0;
	long last_slow = -2; /* the last timed read, when it was slow */

	/* Reads by name in the working directory (see cwd_reader). */
	cwd_reader here;
	int saved_cwd = -1; /* where to return */

	bool find(listing *&l, size_t &i, bool &past);
	bool claimable(listing *&l, size_t &i, bool &past);
	void work();
	void work_fast();
	std::unique_ptr<file_read> read(listing &l, size_t i);
	void start_pool();
	void start_fast_pool(int n);
	void release(std::unique_ptr<listing> &sub);
	listing *take(listing &l, size_t i, std::unique_ptr<file_read> &done,
	    size_t &taken_end);
	void name_sub(const listing &l, size_t i, listing &sub);
	void prepare(const listing &l, size_t i, file_read &r,
	    std::string &path);
};

/*
 * The first unclaimed entry in walk order, under m, and whether it lies
 * past a directory being read.  Entries being read are passed over (what
 * lies beneath them is not known yet); each listing's scan moves past the
 * entries found settled on the way.
 */
bool
tree_walk::state::find(listing *&out, size_t &out_i, bool &past)
{
	past = false;
	claim_path.clear();
	claim_path.push_back({&root, root.scan, true});
	while (!claim_path.empty()) {
		pos &p = claim_path.back();
		listing *l = p.l;
		if (p.i == l->entries.size()) {
			bool settled = p.settled;
			claim_path.pop_back();
			if (claim_path.empty())
				break;
			pos &q = claim_path.back();
			if (settled && q.settled)
				q.l->scan = q.i + 1;
			q.settled = q.settled && settled;
			q.i++;
			continue;
		}
		entry &e = l->entries[p.i];
		if (e.state == entry::unclaimed) {
			out = l;
			out_i = p.i;
			return true;
		}
		if (e.state == entry::claimed) {
			if (e.type == DT_DIR || e.type == DT_UNKNOWN)
				past = true;
			p.settled = false;
			p.i++;
			continue;
		}
		if (e.sub) {
			listing *sub = e.sub.get();
			claim_path.push_back({sub, sub->scan, true});
			continue;
		}
		if (p.settled)
			l->scan = p.i + 1;
		p.i++;
	}
	return false;
}

/* The entry a worker may claim now, under m. */
bool
tree_walk::state::claimable(listing *&l, size_t &i, bool &past)
{
	/* A fast reader waits for room for a whole batch. */
	const int room = fast ? fast_batch : 1;
	if (ahead + room > ahead_max || !find(l, i, past))
		return false;
	return !past || ahead_past < ahead_past_max;
}

void
tree_walk::state::work()
{
	std::unique_lock lock(m);
	for (;;) {
		listing *l = nullptr;
		size_t i = 0;
		bool past = false;
		work_cv.wait(lock,
		    [&] { return stop || claimable(l, i, past); });
		if (stop)
			return;
		entry &e = l->entries[i];
		e.state = entry::claimed;
		e.past = past;
		ahead++;
		ahead_past += past;
		const int dirfd = l->fd;
		const char *name = l->name(i);
		const unsigned char type = e.type;
		/* Room and work for another. */
		if (ahead < window)
			work_cv.notify_one();
		lock.unlock();
		std::unique_ptr<file_read> r =
		    read_file(dirfd, name, type, false);
		lock.lock();
		if (!r) {
			/* No memory for the record: the cursor reads it, and this
			 * worker stops. */
			e.state = entry::unclaimed;
			ahead--;
			ahead_past -= e.past;
			ready_cv.notify_one();
			return;
		}
		e.sub = std::move(r->dir);
		e.read = std::move(r);
		e.state = entry::ready;
		ready_cv.notify_one();
		if (e.sub && !e.sub->entries.empty())
			work_cv.notify_all();
	}
}

std::unique_ptr<file_read>
tree_walk::state::read(listing &l, size_t i)
{
	const entry &e = l.entries[i];
	/* Calls are cheap while the cursor reads alone or beside fast readers. */
	const bool cheap = threads.empty() || fast;
	const bool timing = threads.empty() && timed(static_cast<long>(reads));
	std::optional<read_timing::read_clock> clock;
	if (timing)
		clock.emplace();
	std::unique_ptr<file_read> r, none;
	if (cheap && here.enabled && e.type == DT_REG)
		r = here.read(l, i, none);
	if (!r)
		r = read_file(l.fd, l.name(i), e.type, cheap);
	/* A directory's read lists it too, and takes as long as it is wide. */
	if (!r || S_ISDIR(r->st.st_mode))
		return r;
	long n = reads++;
	if (timing) {
		const bool slow = clock->waited();
		if (slow && last_slow == n - 1)
			start_pool();
		else if (!slow && last_slow == -2 &&
		    n + 1 >= read_timing::fast_walk_after)
			start_fast_pool(fast_pool_threads(render != nullptr ?
			        fast_render_walk_threads :
			        read_timing::fast_threads));
		last_slow = slow ? n : -2;
	}
	return r;
}

void
tree_walk::state::start_pool()
{
	/* As for the operands: the workers' records in one arena. */
	mallopt(M_ARENA_MAX, 1);
	threads.reserve(pool_threads);
	/* Fewer threads than asked for still read ahead. */
	try {
		for (int k = 0; k < pool_threads; k++)
			threads.emplace_back(&state::work, this);
	} catch (const std::system_error &) {
	}
}

void
tree_walk::state::start_fast_pool(int n)
{
	if (n <= 0)
		return;
	{
		/* Before the workers take their first claims. */
		std::lock_guard lock(m);
		fast = true;
		ahead_max = fast_window(n);
		ahead_past_max = fast_past_window;
	}
	try {
		/* Reports given back unlocked: at most a batch between locks. */
		returned.reserve(fast_batch + 1);
	} catch (const std::bad_alloc &) {
	}
	threads.reserve(n);
	try {
		for (int k = 0; k < n; k++)
			threads.emplace_back(&state::work_fast, this);
	} catch (const std::system_error &) {
	}
	/* No thread: the cursor goes on alone, timing its reads again. */
	if (threads.empty()) {
		std::lock_guard lock(m);
		fast = false;
		ahead_max = window;
		ahead_past_max = past_window;
	}
}

/*
 * A fast reader: claims the first entry nobody has, with the regular files
 * after it in its directory up to a batch, reads them, and hands them over
 * together.  A working directory of its own lets it read them by name;
 * where that cannot be had it reads by descriptor.
 */
void
tree_walk::state::work_fast()
{
	cwd_reader own;
	own.enabled = unshare(CLONE_FS) == 0;
	/* The batch's records, spare ones given back by the cursor at first. */
	std::unique_ptr<file_read> got[fast_batch];
	std::string path; /* the path of the file being rendered */
	std::unique_lock lock(m);
	for (;;) {
		listing *l = nullptr;
		size_t first = 0;
		bool past = false;
		work_cv.wait(lock,
		    [&] { return stop || claimable(l, first, past); });
		if (stop)
			return;
		/* A directory alone: its read lists it, a batch's work. */
		size_t end = first + 1;
		if (l->entries[first].type == DT_REG) {
			int left = std::min(fast_batch, ahead_max - ahead);
			if (past)
				left =
				    std::min(left, ahead_past_max - ahead_past);
			const auto room = static_cast<size_t>(left);
			while (end < l->entries.size() && end - first < room &&
			    l->entries[end].state == entry::unclaimed &&
			    l->entries[end].type == DT_REG)
				end++;
		}
		for (size_t i = first; i < end; i++) {
			l->entries[i].state = entry::claimed;
			l->entries[i].past = past;
		}
		const int n = static_cast<int>(end - first);
		ahead += n;
		ahead_past += past ? n : 0;
		for (int k = 0; k < n && !spare.empty(); k++) {
			if (!got[k]) {
				got[k] = std::move(spare.back());
				spare.pop_back();
			}
		}
		if (ahead + fast_batch <= ahead_max)
			work_cv.notify_one();
		lock.unlock();
		for (size_t i = first; i < end; i++) {
			const entry &e = l->entries[i];
			std::unique_ptr<file_read> &r = got[i - first];
			std::unique_ptr<file_read> read;
			if (own.enabled && e.type == DT_REG)
				read = own.read(*l, i, r);
			if (!read)
				read = read_file(l->fd, l->name(i), e.type,
				    true, std::move(r));
			r = std::move(read);
			if (r)
				prepare(*l, i, *r, path);
		}
		lock.lock();
		bool listed = false;
		bool out_of_memory = false;
		bool wake = false;
		for (size_t i = first; i < end; i++) {
			entry &e = l->entries[i];
			wake = wake || &e == wanted;
			std::unique_ptr<file_read> &r = got[i - first];
			if (!r) {
				/* No memory for the record: the cursor reads
				 * it, and this worker stops. */
				e.state = entry::unclaimed;
				ahead--;
				ahead_past -= e.past;
				out_of_memory = true;
				continue;
			}
			e.sub = std::move(r->dir);
			listed = listed || (e.sub && !e.sub->entries.empty());
			e.read = std::move(r);
			e.state = entry::ready;
		}
		if (wake)
			ready_cv.notify_one();
		if (listed)
			work_cv.notify_all();
		if (out_of_memory)
			return;
	}
}

/*
 * Gives the directory sub, read as entry i of l, its path, before it is
 * handed over: where memory runs out it stays unnamed, and nothing
 * beneath it is rendered.
 */
void
tree_walk::state::name_sub(const listing &l, size_t i, listing &sub)
{
	if (render == nullptr || !l.named)
		return;
	try {
		join_path(sub.path, l.path, l.name(i));
		sub.named = true;
	} catch (const std::bad_alloc &) {
	}
}

/*
 * What a fast reader does with entry i of l, read as r, before handing it
 * over: names a directory, and renders a regular file read without a
 * failure (path holds its path then), whose value the cursor then needs
 * no more.  A file not rendered is printed by the cursor as ever.
 */
void
tree_walk::state::prepare(const listing &l, size_t i, file_read &r,
    std::string &path)
{
	if (r.dir) {
		name_sub(l, i, *r.dir);
		return;
	}
	if (render == nullptr || !l.named || r.skip ||
	    r.failed != walked_file::none || !S_ISREG(r.st.st_mode))
		return;
	r.report.len = 0;
	try {
		join_path(path, l.path, l.name(i));
		walked_file f;
		f.path = path.c_str();
		f.st = r.st;
		f.value = r.value.get();
		f.len = r.len;
		r.rendered = render->render(f, r.report);
	} catch (const std::bad_alloc &) {
		r.rendered = false;
	}
	if (r.rendered) {
		r.value.reset();
		r.len = 0;
	} else {
		r.report.len = 0;
	}
}

/* Frees a listing the cursor has left; its descriptor closes unlocked. */
void
tree_walk::state::release(std::unique_ptr<listing> &sub)
{
	std::unique_ptr<listing> gone;
	{
		std::lock_guard lock(m);
		gone = std::move(sub);
	}
}

tree_walk::tree_walk(int fd, std::string top, bool may_chdir,
    walk_renderer *render) :
    s_(new state)
{
	s_->render = render;
	s_->no_memory.failed = walked_file::reach;
	s_->no_memory.err = ENOMEM;
	s_->root.fd = fd;
	struct stat st;
	if (may_chdir && fstat(fd, &st) == 0) {
		/* Only where the way back is sure. */
		s_->saved_cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (s_->saved_cwd >= 0 && fchdir(s_->saved_cwd) == 0) {
			s_->here.enabled = true;
			s_->here.marks = true;
			s_->root.dev = st.st_dev;
		}
	}
	s_->root_err = list_dir(fd, s_->root);
	s_->path = std::move(top);
	if (render != nullptr) {
		s_->root.path = s_->path;
		s_->root.named = true;
	}
	s_->stack.push_back({&s_->root, 0, s_->path.size(), nullptr, 0});
}

int
tree_walk::end()
{
	{
		std::lock_guard lock(s_->m);
		s_->stop = true;
	}
	s_->work_cv.notify_all();
	for (auto &t : s_->threads)
		t.join();
	s_->threads.clear();
	int err = 0;
	if (s_->here.cwd != 0 && fchdir(s_->saved_cwd) != 0)
		err = errno;
	s_->here.cwd = 0;
	if (s_->saved_cwd >= 0)
		close(s_->saved_cwd);
	s_->saved_cwd = -1;
	return err;
}

tree_walk::~tree_walk()
{
	end();
	/* Deepest first: a deep tree is not released by deep recursion. */
	for (auto f = s_->stack.rbegin(); f != s_->stack.rend(); ++f)
		if (f->owner != nullptr)
			f->owner->sub.reset();
}

int
tree_walk::list_error() const
{
	return s_->root_err;
}

/*
 * The cursor's take of entry i of l, read by a worker or else by itself
 * now, under the lock; with fast readers, also the ready regular files
 * right after it, which it then takes without the lock.  done's report,
 * and those given back since, go to the spares.  The entry's listing,
 * for a directory read.
 */
listing *
tree_walk::state::take(listing &l, size_t i, std::unique_ptr<file_read> &done,
    size_t &taken_end)
{
	entry &e = l.entries[i];
	std::unique_lock lock(m);
	const auto most_spare = static_cast<size_t>(ahead_max);
	if (fast && done && spare.size() < most_spare)
		spare.push_back(std::move(done));
	for (auto &r : returned)
		if (spare.size() < most_spare)
			spare.push_back(std::move(r));
	returned.clear();
	bool read_here = false;
	while (e.state != entry::ready) {
		if (e.state == entry::unclaimed) {
			e.state = entry::claimed;
			lock.unlock();
			std::unique_ptr<file_read> r = read(l, i);
			if (r && r->dir)
				name_sub(l, i, *r->dir);
			lock.lock();
			read_here = true;
			if (r) {
				e.sub = std::move(r->dir);
				if (e.sub && !e.sub->entries.empty())
					work_cv.notify_all();
			}
			e.read = std::move(r);
			break;
		}
		wanted = &e;
		ready_cv.wait(lock);
		wanted = nullptr;
	}
	const int room_before = ahead_max - ahead;
	if (!read_here) {
		ahead--;
		ahead_past -= e.past;
	}
	e.state = entry::taken;
	current = std::move(e.read);
	if (fast && !read_here) {
		const size_t most =
		    std::min(l.entries.size(), i + 1 + fast_batch);
		size_t j = i + 1;
		for (; j < most; j++) {
			entry &n = l.entries[j];
			if (n.state != entry::ready || n.sub)
				break;
			n.state = entry::taken;
			ahead--;
			ahead_past -= n.past;
		}
		taken_end = j;
	}
	/* Fast readers wait for room for a batch: wake one once there is. */
	const bool wake = !fast ||
	    (!read_here && room_before < fast_batch &&
	        ahead_max - ahead >= fast_batch);
	lock.unlock();
	done.reset();
	if (wake)
		work_cv.notify_one();
	return e.sub.get();
}

bool
tree_walk::next(walked_file &f)
{
	state &s = *s_;
	/* Freed unlocked, once its report's buffer is given back. */
	std::unique_ptr<file_read> done;
	for (;;) {
		if (s.current)
			done = std::move(s.current);
		if (s.stack.empty())
			return false;
		state::frame &top = s.stack.back();
		listing *l = top.l;
		if (top.next == l->entries.size()) {
			entry *owner = top.owner;
			s.stack.pop_back();
			if (s.here.cwd == l->id)
				s.here.cwd = 0;
			if (owner != nullptr)
				s.release(owner->sub);
			continue;
		}
		const size_t i = top.next++;
		const size_t dir_len = top.path_len;
		entry &e = l->entries[i];
		listing *sub = nullptr;
		if (i < top.taken_end) {
			/*
			 * Taken with an entry before it, in one hold of the
			 * lock: no worker touches it since.
			 */
			s.current = std::move(e.read);
			if (done && s.returned.size() < s.returned.capacity())
				s.returned.push_back(std::move(done));
			done.reset();
		} else {
			sub = s.take(*l, i, done, top.taken_end);
		}

		const file_read &r = s.current ? *s.current : s.no_memory;
		if (r.skip)
			continue;
		s.path.resize(dir_len);
		if (s.path.empty() || s.path.back() != '/')
			s.path.push_back('/');
		s.path.append(l->name(i));
		if (sub != nullptr)
			s.stack.push_back({sub, 0, s.path.size(), &e, 0});
		f.path = s.path.c_str();
		f.failed = r.failed;
		f.err = r.err;
		f.st = r.st;
		f.value = r.value.get();
		f.len = r.len;
		f.list_err = r.list_err;
		f.report = r.rendered ? r.report.data : nullptr;
		f.report_len = r.rendered ? r.report.len : 0;
		return true;
	}
}
