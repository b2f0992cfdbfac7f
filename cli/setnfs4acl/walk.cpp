/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The walk of setnfs4acl -R and --propagate: by descriptors, never through
 * a symbolic link, each directory listed whole before anything beneath it
 * is changed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "steps.h"
#include "target.h"
#include "walk.h"

namespace {

using v4acl::acl_ptr;

/* A directory's entries, read whole before anything beneath is changed. */
struct listing {
	std::string names;
	std::vector<std::pair<size_t, unsigned char>> entries;
};

bool
list_dir(int fd, listing &out)
{
	int dup_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dup_fd < 0)
		return false;
	DIR *dir = fdopendir(dup_fd);
	if (dir == nullptr) {
		int e = errno;
		close(dup_fd);
		errno = e;
		return false;
	}
	errno = 0;
	while (struct dirent *de = readdir(dir)) {
		if (strcmp(de->d_name, ".") == 0 ||
		    strcmp(de->d_name, "..") == 0)
			continue;
		out.entries.emplace_back(out.names.size(), de->d_type);
		out.names.append(de->d_name);
		out.names.push_back('\0');
	}
	int e = errno;
	closedir(dir);
	errno = e;
	return e == 0;
}

struct frame {
	int fd;
	listing list;
	size_t next = 0;
	size_t path_len;
	acl_ptr acl;
};

/*
 * What is beneath a directory whose own change failed would inherit from
 * an ACL it does not hold: it is left alone, and named.
 */
void
not_propagated(run &r, const std::string &dir)
{
	/* The directory's own failure was counted. */
	r.fail_counted(dir,
	    "not propagated beneath, as its own ACL was not changed");
}

/*
 * A file done without failure that commit was not asked about (the
 * operand of --propagate alone, a protected file, nothing to inherit)
 * keeps its ACL: -v says so too.
 */
void
note_kept(run &r, const std::string &path, uint64_t noted_before)
{
	if (r.noted() == noted_before)
		r.note(path, change{});
}

std::string
join(const std::string &dir, const char *name)
{
	std::string path = dir;
	if (path.empty() || path.back() != '/')
		path.push_back('/');
	return path.append(name);
}

/*
 * Walks everything beneath the directory open as fd, by descriptors and
 * never through a symbolic link.  With --propagate every file receives
 * what it inherits from its parent's ACL (acl, that of the operand);
 * otherwise the operation applies to each file, whatever became of its
 * directory.  A backup that cannot be written ends the walk.
 */
void
walk(run &r, int fd, const std::string &top, acl_ptr acl)
{
	std::vector<frame> stack;
	std::string path = top;
	stack.push_back({fd, {}, 0, path.size(), std::move(acl)});
	if (!list_dir(fd, stack.back().list)) {
		r.fail_errno(path, "cannot read the directory");
		close(fd);
		return;
	}
	while (!stack.empty()) {
		frame &f = stack.back();
		if (f.next == f.list.entries.size()) {
			close(f.fd);
			stack.pop_back();
			continue;
		}
		auto [offset, type] = f.list.entries[f.next++];
		const char *name = f.list.names.data() + offset;
		/* Links are never followed; devices, FIFOs and sockets have
		 * no ACL worth changing. */
		if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN)
			continue;
		path.resize(f.path_len);
		std::string child = join(path, name);

		set_target t;
		if (t.open(f.fd, name, true) != 0) {
			if (errno != ELOOP) {
				r.seen();
				r.fail_errno(child, nullptr);
			}
			continue;
		}
		if (!S_ISREG(t.status().st_mode) && !t.is_dir())
			continue;
		r.seen();
		acl_ptr now;
		const uint64_t noted = r.noted();
		if (r.p.propagate) {
			inherit_result done =
			    inherit(r, t, child, f.acl.get(), &now);
			if (r.stopped())
				break;
			if (done == inherit_result::failed && t.is_dir())
				not_propagated(r, child);
			if (done == inherit_result::failed)
				continue;
			note_kept(r, child, noted);
			if (done != inherit_result::given)
				continue;
		} else {
			/* The operation applies to each file by itself. */
			if (apply(r, t, child, !t.is_dir(), nullptr))
				note_kept(r, child, noted);
			if (r.stopped())
				break;
		}
		if (!t.is_dir())
			continue;
		frame next{t.release_fd(), {}, 0, child.size(), std::move(now)};
		if (!list_dir(next.fd, next.list)) {
			r.fail_errno(child, "cannot read the directory");
			close(next.fd);
			continue;
		}
		path = std::move(child);
		stack.push_back(std::move(next));
	}
	for (frame &f : stack)
		close(f.fd);
}

} // namespace

void
handle_operand(run &r, const char *operand)
{
	if (r.stopped())
		return;
	const std::string path = operand;
	r.seen();
	set_target t;
	if (t.open(AT_FDCWD, operand, false) != 0) {
		r.fail_errno(path, nullptr);
		return;
	}
	const bool walks = (r.p.recursive || r.p.propagate) && t.is_dir();
	acl_ptr now;
	const uint64_t noted = r.noted();
	const bool ok =
	    apply(r, t, path, false, r.p.propagate ? &now : nullptr);
	if (ok)
		note_kept(r, path, noted);
	if (!walks || r.stopped())
		return;
	if (!ok && r.p.propagate) {
		not_propagated(r, path);
		return;
	}
	walk(r, t.release_fd(), path, std::move(now));
}

/* More descriptors for deep trees: one stays open for each level. */
void
raise_descriptor_limit()
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
		rl.rlim_cur = rl.rlim_max;
		setrlimit(RLIMIT_NOFILE, &rl);
	}
}
