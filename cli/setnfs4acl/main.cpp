/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * setnfs4acl: change the NFSv4 ACLs of files.  Everything given (entry
 * text, positions, flag words, a whole restore report) is read and checked
 * before the first file is touched; each file is opened once and its new
 * ACL written whole through that descriptor, and only when it changes.
 */
#include <dirent.h>
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "restore_report.h"
#include "set_ops.h"
#include "set_target.h"
#include "v4acl.h"
#include "v4acl.hpp"

namespace {

using v4acl::acl_ptr;

enum long_only {
	OPT_SET_FILE = 256,
	OPT_ACL_FLAGS,
	OPT_RESTORE,
	OPT_PROPAGATE,
	OPT_TEST,
	OPT_NUMERIC,
	OPT_VERSION,
};

const struct option long_options[] = {
	{"set", required_argument, nullptr, 's'},
	{"set-file", required_argument, nullptr, OPT_SET_FILE},
	{"remove", required_argument, nullptr, 'x'},
	{"remove-file", required_argument, nullptr, 'X'},
	{"modify", required_argument, nullptr, 'm'},
	{"modify-file", required_argument, nullptr, 'M'},
	{"strip", no_argument, nullptr, 'b'},
	{"acl-flags", required_argument, nullptr, OPT_ACL_FLAGS},
	{"restore", required_argument, nullptr, OPT_RESTORE},
	{"recursive", no_argument, nullptr, 'R'},
	{"propagate", no_argument, nullptr, OPT_PROPAGATE},
	{"test", no_argument, nullptr, OPT_TEST},
	{"numeric", no_argument, nullptr, OPT_NUMERIC},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, OPT_VERSION},
	{nullptr, 0, nullptr, 0},
};

void
usage(FILE *out)
{
	fprintf(out,
	    "usage: %1$s [-R] [--propagate] [--test] [--numeric] operation "
	    "file ...\n"
	    "       %1$s [--test] [--numeric] --restore=FILE\n",
	    program_invocation_short_name);
}

void
help()
{
	usage(stdout);
	fputs("\n"
	    "Operations (exactly one; --acl-flags may also join another):\n"
	    "  -s, --set=ACL           replace all entries with those of ACL\n"
	    "      --set-file=FILE     the same, entries read from FILE "
	    "(- for standard input)\n"
	    "  -a POSITION ACL         insert the entries of ACL before entry "
	    "POSITION\n"
	    "  -x, --remove=ACL        remove the entries equal to those of "
	    "ACL\n"
	    "  -x, --remove=POSITION   remove the entry at POSITION (0 is the "
	    "first)\n"
	    "  -X, --remove-file=FILE  remove the entries listed in FILE\n"
	    "  -m, --modify=ACL        give the entries with the same principal,"
	    " type and\n"
	    "                          flags the permissions of ACL; insert the"
	    " others first\n"
	    "  -M, --modify-file=FILE  the same, entries read from FILE\n"
	    "  -b, --strip             replace the ACL with the trivial ACL of "
	    "the file's mode\n"
	    "      --acl-flags=WORDS   set the ACL flags auto-inherit, protected"
	    " and defaulted\n"
	    "                          (comma-separated, or none)\n"
	    "      --restore=FILE      give every file named in a getnfs4acl "
	    "report (text or\n"
	    "                          -j) the ACL it shows (- for standard "
	    "input)\n"
	    "\n"
	    "Options:\n"
	    "  -R, --recursive         also change everything beneath directory"
	    " operands\n"
	    "      --propagate         then give everything beneath the entries"
	    " it inherits\n"
	    "      --test              print the resulting ACLs as getnfs4acl "
	    "does; change nothing\n"
	    "      --numeric           print user and group ids rather than "
	    "names (--test)\n"
	    "  -h, --help              print this help\n"
	    "      --version           print the version\n"
	    "\n"
	    "ACL: entries as getnfs4acl -H describes them, separated by commas "
	    "or white\n"
	    "space; in a FILE one entry a line, blank lines and lines starting "
	    "with # skipped.\n"
	    "See setnfs4acl(1).\n",
	    stdout);
}

struct options {
	set_request req;
	bool operation_given = false;
	const char *restore = nullptr;
	bool recursive = false;
	bool propagate = false;
	bool test = false;
	bool numeric = false;
};

options opts;
std::vector<restore_item> report;
int status = 0;

/* --- reading what the command line names ------------------------------- */

bool
read_all(const char *name, std::string &out)
{
	FILE *f = strcmp(name, "-") == 0 ? stdin : fopen(name, "re");
	if (f == nullptr) {
		warn("%s", name);
		return false;
	}
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	bool ok = !ferror(f);
	if (!ok)
		warn("%s", name);
	if (f != stdin)
		fclose(f);
	return ok;
}

const char *
display_name(const char *name)
{
	return strcmp(name, "-") == 0 ? "standard input" : name;
}

/* Entries of the command line; a usage error when they do not parse. */
bool
parse_list(const char *text, const char *option)
{
	opts.req.entries.reset(nfs4_acl_new(1));
	if (!opts.req.entries)
		err(1, nullptr);
	nfs4_text_error where{};
	if (nfs4_acl_add_list(opts.req.entries.get(), text, &where) == 0)
		return true;
	if (errno == ENODATA)
		warnx("%s: no ACL entries given", option);
	else
		warnx("%s: invalid ACL entry \"%.*s\"", option,
		    static_cast<int>(where.length), text + where.offset);
	return false;
}

bool
parse_file(const char *name)
{
	std::string text;
	if (!read_all(name, text))
		return false;
	opts.req.entries.reset(nfs4_acl_new(1));
	if (!opts.req.entries)
		err(1, nullptr);
	nfs4_text_error where{};
	if (nfs4_acl_add_lines(opts.req.entries.get(), text.data(),
		text.size(), &where) == 0)
		return true;
	if (errno == ENODATA)
		warnx("%s: no ACL entries", display_name(name));
	else
		warnx("%s: line %zu: invalid ACL entry", display_name(name),
		    where.line);
	return false;
}

bool
parse_position(const char *text, uint32_t &position)
{
	std::string_view s(text);
	auto r = std::from_chars(s.data(), s.data() + s.size(), position, 10);
	return !s.empty() && s[0] != '-' && s[0] != '+' &&
	    r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool
all_digits(const char *text)
{
	return *text != '\0' && strspn(text, "0123456789") == strlen(text);
}

/* --- one file ------------------------------------------------------------ */

uint32_t
be32(std::string_view v)
{
	const auto *p = reinterpret_cast<const unsigned char *>(v.data());
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
	    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void
fail(const std::string &path, const char *why)
{
	if (opts.test)
		fflush(stdout);
	warnx("%s: %s", path.c_str(), why);
	status = 1;
}

void
fail_errno(const std::string &path, const char *what)
{
	int e = errno;
	if (opts.test)
		fflush(stdout);
	if (what != nullptr)
		warnx("%s: %s: %s", path.c_str(), what, strerror(e));
	else
		warnx("%s: %s", path.c_str(), strerror(e));
	status = 1;
}

/* What getnfs4acl prints for path holding acl. */
void
print_report(const std::string &path, const struct stat &st,
    const nfs4_acl *acl)
{
	size_t len;
	v4acl::malloc_ptr<char> text(_nfs4_acl_to_text_np(acl, &len,
	    opts.numeric ? FMT_NUMERIC : 0));
	char *flags;
	if (!text || !nfs4_aclflags_to_text(acl->acl_flags, &flags)) {
		fail_errno(path, "cannot render the ACL");
		return;
	}
	printf("# File: %s\n# owner: %d\n# group: %d\n# mode: 0o%o\n"
	       "# trivial_acl: %s\n# ACL flags: %s\n",
	    path.c_str(), static_cast<int>(st.st_uid),
	    static_cast<int>(st.st_gid), static_cast<unsigned>(st.st_mode),
	    (acl->acl_flags & ACL_FLAG_TRIVIAL) ? "true" : "false", flags);
	free(flags);
	fwrite(text.get(), 1, len, stdout);
}

/*
 * Gives the file its new ACL (whose flag word is still the old one, the
 * entries aside): the trivial bit goes if the entries change, and the
 * value is written only if it changes.  false after a message.
 */
bool
commit(set_target &t, const std::string &path, nfs4_acl *acl,
    const set_request *req)
{
	void *raw;
	size_t len;
	if (acl_nfs4_xattr_pack(acl, &raw, &len) != 0) {
		fail_errno(path, "cannot encode the ACL");
		return false;
	}
	v4acl::malloc_ptr<char> buf(static_cast<char *>(raw));
	std::string_view now(buf.get(), len);
	std::string_view old = t.value();
	const bool had = t.has_value() && old.size() >= 4;
	bool changed = !had || old.substr(4) != now.substr(4);
	if (req != nullptr)
		acl->acl_flags = result_flags(*req, acl->acl_flags, changed);
	else if (changed)
		acl->acl_flags &= ~uint32_t{ACL_FLAG_TRIVIAL};

	if (opts.test) {
		print_report(path, t.status(), acl);
		return true;
	}
	if (had && old.size() == len && be32(old) == acl->acl_flags && !changed)
		return true;
	if (t.write_acl(acl) != 0) {
		fail_errno(path, nullptr);
		return false;
	}
	return true;
}

/* Reads the stored value; a missing one is no error. */
bool
read_value(set_target &t, const std::string &path)
{
	if (t.read_value() != 0 && errno != ENODATA) {
		fail_errno(path, "cannot read the ACL");
		return false;
	}
	return true;
}

/* The decoded current ACL, or null after a message. */
acl_ptr
current_acl(set_target &t, const std::string &path)
{
	if (!t.has_value()) {
		fail(path, "has no NFSv4 ACL");
		return nullptr;
	}
	std::string_view v = t.value();
	acl_ptr acl(acl_nfs4_xattr_load(v.data(),
	    static_cast<uint32_t>(v.size()), t.is_dir()));
	if (!acl)
		fail(path, "the stored ACL is not valid");
	return acl;
}

/*
 * Applies the operation to an open file.  now receives the ACL the file
 * holds afterwards (or would, under --test), for what inherits from it.
 */
bool
apply(set_target &t, const std::string &path, bool beneath, acl_ptr *now)
{
	if (!read_value(t, path))
		return false;
	acl_ptr current;
	if (needs_current(opts.req)) {
		current = current_acl(t, path);
		if (!current)
			return false;
	}
	const uint32_t flags = t.has_value() && t.value().size() >= 4 ?
	    be32(t.value()) : 0;

	std::string why;
	acl_ptr acl;
	if (opts.req.op == set_op::none && !opts.req.acl_flags_given) {
		/* --propagate alone: the operand keeps its ACL. */
		acl = std::move(current);
		if (opts.test)
			print_report(path, t.status(), acl.get());
	} else {
		acl = compute_acl(opts.req, current.get(), flags, t.status(),
		    beneath, why);
		if (!acl || !acl_fits(acl.get(), t.is_dir(), why)) {
			fail(path, why.c_str());
			return false;
		}
		if (!commit(t, path, acl.get(), &opts.req))
			return false;
	}
	if (now != nullptr)
		*now = std::move(acl);
	return true;
}

/*
 * Gives a file beneath a propagating directory what it inherits from
 * parent.  false when it and what is beneath it are to be left alone.
 */
bool
inherit(set_target &t, const std::string &path, const nfs4_acl *parent,
    acl_ptr *now)
{
	if (!read_value(t, path))
		return false;
	acl_ptr current;
	if (t.has_value()) {
		current = current_acl(t, path);
		if (!current)
			return false;
		if (current->acl_flags & ACL_FLAG_PROTECTED)
			return false;
	}
	acl_ptr acl(nfs4_acl_merge_inherited(parent, current.get(),
	    t.is_dir()));
	if (!acl) {
		fail_errno(path, nullptr);
		return false;
	}
	/* Nothing stored and nothing inherited: nothing to write. */
	if (!current && acl->naces == 0) {
		*now = std::move(acl);
		return true;
	}
	std::string why;
	if (!acl_fits(acl.get(), t.is_dir(), why)) {
		fail(path, why.c_str());
		return false;
	}
	if (!commit(t, path, acl.get(), nullptr))
		return false;
	*now = std::move(acl);
	return true;
}

/* --- trees --------------------------------------------------------------- */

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
		if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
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
 * otherwise the operation applies to each file.
 */
void
walk(int fd, const std::string &top, acl_ptr acl)
{
	std::vector<frame> stack;
	std::string path = top;
	stack.push_back({fd, {}, 0, path.size(), std::move(acl)});
	if (!list_dir(fd, stack.back().list)) {
		fail_errno(path, "cannot read the directory");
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
			if (errno != ELOOP)
				fail_errno(child, nullptr);
			continue;
		}
		if (!S_ISREG(t.status().st_mode) && !t.is_dir())
			continue;
		acl_ptr now;
		bool ok = opts.propagate ?
		    inherit(t, child, f.acl.get(), &now) :
		    apply(t, child, !t.is_dir(), nullptr);
		if (!ok || !t.is_dir())
			continue;
		frame next{t.release_fd(), {}, 0, child.size(), std::move(now)};
		if (!list_dir(next.fd, next.list)) {
			fail_errno(child, "cannot read the directory");
			close(next.fd);
			continue;
		}
		path = std::move(child);
		stack.push_back(std::move(next));
	}
}

void
handle_operand(const char *operand)
{
	const std::string path = operand;
	set_target t;
	if (t.open(AT_FDCWD, operand, false) != 0) {
		fail_errno(path, nullptr);
		return;
	}
	const bool walks = (opts.recursive || opts.propagate) && t.is_dir();
	acl_ptr now;
	if (!apply(t, path, false, opts.propagate ? &now : nullptr))
		return;
	if (walks)
		walk(t.release_fd(), path, std::move(now));
}

/*
 * Gives one file of the report its value; the reason when that fails.
 * Runs in the restore threads: it writes no message and touches nothing
 * shared but the file.
 */
std::string
restore_one(const restore_item &item)
{
	set_target t;
	if (t.open(AT_FDCWD, item.path.c_str(), false) != 0)
		return strerror(errno);
	if (t.read_value() != 0 && errno != ENODATA)
		return std::string("cannot read the ACL: ") + strerror(errno);
	acl_ptr acl(acl_nfs4_xattr_load(item.value.data(),
	    static_cast<uint32_t>(item.value.size()), t.is_dir()));
	if (!acl)
		return errno == EINVAL ? "inheritance flags on a non-directory" :
		    strerror(errno);
	if (opts.test) {
		print_report(item.path, t.status(), acl.get());
		return {};
	}
	if (t.has_value() && t.value() == item.value)
		return {};
	if (t.write_acl(acl.get()) != 0)
		return strerror(errno);
	return {};
}

/*
 * Restores every file of the report.  Files are independent, and each
 * one's calls wait on the file system, so a few threads share them; the
 * items of one path go to one thread, in report order.  Messages come in
 * report order at the end.
 */
void
restore_all()
{
	const size_t n = report.size();
	const unsigned threads = opts.test || n < 64 ? 1 : restore_threads();
	std::vector<std::string> why(n);
	auto worker = [&](unsigned k) {
		for (size_t i = 0; i < n; i++)
			if (threads == 1 ||
			    std::hash<std::string>()(report[i].path) % threads == k)
				why[i] = restore_one(report[i]);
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
			fail(report[i].path, why[i].c_str());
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

/* --- options --------------------------------------------------------------- */

[[noreturn]] void
usage_error()
{
	usage(stderr);
	exit(1);
}

bool
take_operation(set_op op)
{
	if (opts.operation_given || opts.restore != nullptr) {
		warnx("only one operation may be given");
		return false;
	}
	opts.operation_given = true;
	opts.req.op = op;
	return true;
}

bool
finish_output()
{
	if (fclose(stdout) != 0) {
		warn("stdout");
		return false;
	}
	return true;
}

} // namespace

int
main(int argc, char *argv[])
{
	/* getopt's own messages name the program as warnx does. */
	if (argc > 0)
		argv[0] = program_invocation_short_name;
	const char *add_position = nullptr;
	bool ok = true;
	int c;
	while ((c = getopt_long(argc, argv, "s:a:x:X:m:M:bRh", long_options,
		    nullptr)) != -1) {
		switch (c) {
		case 's':
			ok = take_operation(set_op::set) &&
			    parse_list(optarg, "-s") && ok;
			break;
		case OPT_SET_FILE:
			ok = take_operation(set_op::set) && parse_file(optarg) &&
			    ok;
			break;
		case 'a':
			ok = take_operation(set_op::add) && ok;
			add_position = optarg;
			break;
		case 'x':
			if (all_digits(optarg)) {
				ok = take_operation(set_op::remove_at) && ok;
				if (!parse_position(optarg, opts.req.position)) {
					warnx("-x: position %s is too large", optarg);
					ok = false;
				}
			} else {
				ok = take_operation(set_op::remove) &&
				    parse_list(optarg, "-x") && ok;
			}
			break;
		case 'X':
			ok = take_operation(set_op::remove) && parse_file(optarg) &&
			    ok;
			break;
		case 'm':
			ok = take_operation(set_op::modify) &&
			    parse_list(optarg, "-m") && ok;
			break;
		case 'M':
			ok = take_operation(set_op::modify) && parse_file(optarg) &&
			    ok;
			break;
		case 'b':
			ok = take_operation(set_op::strip) && ok;
			break;
		case OPT_ACL_FLAGS: {
			opts.req.acl_flags_given = true;
			std::string words = optarg;
			if (words != "none" &&
			    !nfs4_aclflags_from_text(words.data(),
				&opts.req.acl_flags)) {
				warnx("--acl-flags: invalid ACL flags \"%s\"", optarg);
				ok = false;
			}
			break;
		}
		case OPT_RESTORE:
			if (opts.operation_given || opts.restore != nullptr) {
				warnx("only one operation may be given");
				ok = false;
			}
			opts.restore = optarg;
			break;
		case 'R':
			opts.recursive = true;
			break;
		case OPT_PROPAGATE:
			opts.propagate = true;
			break;
		case OPT_TEST:
			opts.test = true;
			break;
		case OPT_NUMERIC:
			opts.numeric = true;
			break;
		case 'h':
			help();
			return finish_output() ? 0 : 1;
		case OPT_VERSION:
			printf("%s %s\n", program_invocation_short_name,
			    V4ACL_VERSION);
			return finish_output() ? 0 : 1;
		default:
			usage_error();
		}
	}
	if (!ok)
		usage_error();

	char **operands = argv + optind;
	int count = argc - optind;
	if (add_position != nullptr) {
		if (!parse_position(add_position, opts.req.position)) {
			warnx("-a: invalid position \"%s\"", add_position);
			usage_error();
		}
		if (count == 0) {
			warnx("-a: no ACL given after the position");
			usage_error();
		}
		if (!parse_list(operands[0], "-a"))
			usage_error();
		operands++;
		count--;
	}

	if (opts.restore != nullptr) {
		if (count > 0) {
			warnx("--restore takes no file operands");
			usage_error();
		}
		if (opts.recursive || opts.propagate) {
			warnx("--restore does not walk trees");
			usage_error();
		}
		if (opts.req.acl_flags_given) {
			warnx("--restore sets the ACL flags that the report shows");
			usage_error();
		}
		std::string text;
		if (!read_all(opts.restore, text) ||
		    !read_restore_report(text, display_name(opts.restore),
			report))
			return 1;
	} else {
		if (!opts.operation_given && !opts.req.acl_flags_given &&
		    !opts.propagate) {
			warnx("no operation given");
			usage_error();
		}
		if (count == 0) {
			warnx("no file given");
			usage_error();
		}
	}

	if (opts.recursive || opts.propagate)
		raise_descriptor_limit();
	if (opts.restore != nullptr) {
		restore_all();
	} else {
		for (int i = 0; i < count; i++)
			handle_operand(operands[i]);
	}
	if (opts.test && !finish_output())
		status = 1;
	return status;
}
