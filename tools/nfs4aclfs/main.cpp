/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * nfs4aclfs: a FUSE passthrough file system that mirrors a backing
 * directory and serves the extended attribute "system.nfs4_acl_xdr",
 * which no local file system provides; the end-to-end tests and the demo
 * run on it.  This file reads the options, starts the mount and serves it
 * until the mount goes.
 *
 * Usage: nfs4aclfs BACKING MOUNTPOINT [FUSE options]
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "backing.h"
#include "nfs4aclfs.h"
#include "operations.h"

/* After nfs4aclfs.h, which sets FUSE_USE_VERSION. */
#include <fuse_lowlevel.h>

options opts;
bool daemon_is_root = false;

/* Adding an option is one line here and one field in struct options. */
static const fuse_opt opt_spec[] = {
    {"-h", offsetof(options, show_help), 1},
    {"--help", offsetof(options, show_help), 1},
    {"-V", offsetof(options, show_version), 1},
    {"--version", offsetof(options, show_version), 1},
    {"acls", offsetof(options, acls), 1},
    {"delay=%u", offsetof(options, delay_us), 0},
    FUSE_OPT_END,
};

static void
print_usage(FILE *out, const char *prog)
{
	fprintf(out,
	    "usage: %s BACKING MOUNTPOINT [options]\n"
	    "\n"
	    "Mirrors the directory BACKING at MOUNTPOINT and serves the extended\n"
	    "attribute %s, stored in each backing file's %s.\n"
	    "\n"
	    "    -o acls   keep an ACL for every file: one without a stored value\n"
	    "              reads as the trivial ACL of its mode, and a new file or\n"
	    "              directory inherits from its parent directory's ACL\n"
	    "    -o delay=MICROSECONDS\n"
	    "              every request waits this long before it is served, as\n"
	    "              on a remote file system; requests are served at once\n"
	    "\n",
	    prog, ACL_XATTR, STORE_XATTR);
}

/* Takes the first non-option argument as BACKING; the rest go to FUSE. */
static int
opt_proc(void *data, const char *arg, int key, fuse_args *outargs)
{
	(void)data;
	(void)outargs;
	if (key == FUSE_OPT_KEY_NONOPT && backing_root.empty()) {
		backing_root = arg;
		return 0;
	}
	return 1;
}

/*
 * The end of the session.  The kernel ends the connection, and with it
 * libfuse's loop, only when the last mount of the file system goes, in any
 * mount namespace: a copy of the mount made by a process that entered a
 * namespace of its own while it was mounted (unshare, a sandbox), or a
 * lazily unmounted mount that a process still uses, keeps the daemon
 * waiting on /dev/fuse for good after the mount has left this namespace.
 * So a thread watches this namespace's mount table and ends the loop once
 * no mount of the file system is left in it.
 */
namespace {

struct mount_watch {
	fuse_session *se = nullptr;
	/* The thread in the loop, woken by wake_signal() once it is to end. */
	pthread_t loop_thread{};
	pthread_t thread{};
	/* /proc/self/mountinfo; poll reports each change of the table. */
	int mounts = -1;
	/* Written once the loop has returned: the watch ends. */
	int stop[2] = {-1, -1};
	/* The file system's device, "MAJOR:MINOR" as mountinfo gives it. */
	std::string device;
	std::atomic<bool> gone{false};
};

} // namespace

/* Interrupts the loop's wait, which then sees that the session has ended. */
static int
wake_signal()
{
	return SIGRTMIN;
}

static void
on_wake(int)
{
}

/* The whole table, read from the start; empty if it cannot be read. */
static std::string
read_mounts(int fd)
{
	std::string text;
	if (lseek(fd, 0, SEEK_SET) != 0)
		return text;
	char buf[8192];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return std::string();
		if (n == 0)
			return text;
		text.append(buf, static_cast<size_t>(n));
	}
}

/* Field index (from 0) of a mountinfo line, still escaped. */
static std::string_view
mount_field(std::string_view line, int index)
{
	for (; index > 0; --index) {
		size_t sp = line.find(' ');
		if (sp == std::string_view::npos)
			return {};
		line.remove_prefix(sp + 1);
	}
	return line.substr(0, line.find(' '));
}

/* mountinfo writes a space, tab, newline or backslash as \ooo. */
static std::string
unescape_mount_path(std::string_view field)
{
	std::string path;
	for (size_t i = 0; i < field.size(); ++i) {
		if (field[i] == '\\' && i + 3 < field.size()) {
			path += static_cast<char>((field[i + 1] - '0') << 6 |
			    (field[i + 2] - '0') << 3 | (field[i + 3] - '0'));
			i += 3;
		} else {
			path += field[i];
		}
	}
	return path;
}

/*
 * Calls f(device, mount point field) for each mount of the table text;
 * stops when f returns true.
 */
template <typename F>
static void
each_mount(std::string_view text, F f)
{
	while (!text.empty()) {
		size_t nl = text.find('\n');
		std::string_view line = text.substr(0, nl);
		if (f(mount_field(line, 2), mount_field(line, 4)))
			return;
		if (nl == std::string_view::npos)
			return;
		text.remove_prefix(nl + 1);
	}
}

/* Whether a mount of the file system is left in the table. */
static bool
still_mounted(const mount_watch &w)
{
	std::string text = read_mounts(w.mounts);
	/* A table that cannot be read leaves the end to the kernel. */
	if (text.empty())
		return true;
	bool found = false;
	each_mount(text, [&](std::string_view dev, std::string_view) {
		found = dev == w.device;
		return found;
	});
	return found;
}

static void *
watch_mounts(void *arg)
{
	auto *w = static_cast<mount_watch *>(arg);
	pollfd fds[2] = {{w->mounts, POLLPRI, 0}, {w->stop[0], POLLIN, 0}};
	for (;;) {
		/*
		 * Once the mount has gone, the end is asked for again until
		 * the loop returns: a signal that comes just before the
		 * loop's wait starts is lost.
		 */
		int n = poll(fds, 2, w->gone ? 50 : -1);
		if (n < 0 && errno != EINTR)
			return nullptr;
		if (n > 0 && fds[1].revents != 0)
			return nullptr;
		if (n > 0 && fds[0].revents != 0 && !still_mounted(*w)) {
			w->gone = true;
			/* Only the stop pipe is watched from now on. */
			fds[0].fd = -1;
		}
		if (w->gone) {
			fuse_session_exit(w->se);
			pthread_kill(w->loop_thread, wake_signal());
		}
	}
}

/*
 * Starts the watch of the mount at mountpoint, just made; false if the
 * table cannot be read or does not show the mount, and the kernel alone
 * then ends the session.
 */
static bool
start_watch(mount_watch &w, fuse_session *se, const char *mountpoint)
{
	w.se = se;
	w.loop_thread = pthread_self();
	/* Opened first: a change after the device is read is then reported. */
	w.mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
	if (w.mounts < 0)
		return false;
	/* The last mount at the mount point is the one just made. */
	each_mount(read_mounts(w.mounts),
	    [&](std::string_view dev, std::string_view path) {
		    if (unescape_mount_path(path) == mountpoint)
			    w.device = dev;
		    return false;
	    });
	struct sigaction sa = {};
	sa.sa_handler = on_wake;
	sigemptyset(&sa.sa_mask);
	/* No SA_RESTART: the loop's wait must return. */
	sa.sa_flags = 0;
	if (w.device.empty() || pipe2(w.stop, O_CLOEXEC) != 0 ||
	    sigaction(wake_signal(), &sa, nullptr) != 0) {
		close(w.mounts);
		return false;
	}
	/* Signals are for the thread in the loop, as libfuse has it. */
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, &old);
	int r = pthread_create(&w.thread, nullptr, watch_mounts, &w);
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	if (r != 0) {
		close(w.stop[0]);
		close(w.stop[1]);
		close(w.mounts);
		return false;
	}
	return true;
}

/* Ends the watch; true if the mount had gone from this namespace. */
static bool
stop_watch(mount_watch &w)
{
	char c = 0;
	while (write(w.stop[1], &c, 1) < 0 && errno == EINTR) {
	}
	pthread_join(w.thread, nullptr);
	close(w.stop[0]);
	close(w.stop[1]);
	close(w.mounts);
	return w.gone;
}

/*
 * After the mount has gone from this namespace: swaps the session's device
 * for one never mounted, which ends the connection now (a copy of the
 * mount elsewhere then fails with ENOTCONN) and makes fuse_unmount, which
 * sees a device in error, leave the mount point alone rather than unmount
 * whatever is mounted there now.  False if no device could be opened.
 */
static bool
release_connection(fuse_session *se)
{
	int spare = open("/dev/fuse", O_RDWR | O_CLOEXEC);
	if (spare < 0)
		return false;
	bool ok = dup2(spare, fuse_session_fd(se)) >= 0;
	close(spare);
	return ok;
}

/*
 * libfuse's loop reports a failed read of /dev/fuse with perror while the
 * thread may be cancelled, as the loop does to its threads when it ends:
 * a thread cancelled inside glibc's perror leaves stderr locked, and the
 * next use of stderr (ThreadSanitizer's at exit) waits for good.  The
 * program's own perror, which libfuse's calls reach, writes the same line
 * in one call that is not cancelled part way.
 */
void
perror(const char *s)
{
	int err = errno;
	int state;
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
	char buf[256];
	std::string line = s != nullptr && *s != '\0' ? s : "";
	if (!line.empty())
		line += ": ";
	line += strerror_r(err, buf, sizeof(buf));
	line += '\n';
	for (size_t done = 0; done < line.size();) {
		ssize_t n = write(STDERR_FILENO, line.data() + done,
		    line.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		done += static_cast<size_t>(n);
	}
	pthread_setcancelstate(state, nullptr);
	errno = err;
}

/* Mounts, serves until the session ends, and unmounts; fuse_main's status. */
static int
mount_and_serve(fuse_args *args, const fuse_cmdline_opts &o,
    const fuse_operations *ops)
{
	fuse *f = fuse_new(args, ops, sizeof(*ops), nullptr);
	if (f == nullptr)
		return 3;
	if (fuse_mount(f, o.mountpoint) != 0) {
		fuse_destroy(f);
		return 4;
	}
	int res;
	fuse_session *se = fuse_get_session(f);
	fuse_loop_config *config = nullptr;
	if (fuse_daemonize(o.foreground) != 0) {
		res = 5;
	} else if (fuse_set_signal_handlers(se) != 0) {
		res = 6;
	} else {
		mount_watch w;
		bool watching = start_watch(w, se, o.mountpoint);
		if (o.singlethread) {
			res = fuse_loop(f);
		} else if ((config = fuse_loop_cfg_create()) == nullptr) {
			res = 7;
		} else {
			fuse_loop_cfg_set_clone_fd(config, o.clone_fd);
			fuse_loop_cfg_set_idle_threads(config,
			    o.max_idle_threads);
			fuse_loop_cfg_set_max_threads(config, o.max_threads);
			res = fuse_loop_mt(f, config);
		}
		if (res != 7) {
			if (res != 0)
				res = 8;
			fuse_remove_signal_handlers(se);
		}
		if (watching && stop_watch(w) && !release_connection(se)) {
			/*
			 * The mount point is left alone; the device closes
			 * as the process exits.
			 */
			fuse_destroy(f);
			fuse_loop_cfg_destroy(config);
			return res;
		}
	}
	fuse_unmount(f);
	fuse_destroy(f);
	fuse_loop_cfg_destroy(config);
	return res;
}

/*
 * fuse_main as libfuse 3.14 runs it, with the same output and statuses,
 * except that the session also ends when the mount leaves this namespace
 * (see mount_watch).
 */
static int
run_session(int argc, char *argv[], const fuse_operations *ops)
{
	fuse_args args = FUSE_ARGS_INIT(argc, argv);
	fuse_cmdline_opts o{};
	int res;
	if (fuse_parse_cmdline(&args, &o) != 0) {
		res = 1;
	} else if (o.show_version) {
		printf("FUSE library version %s\n", fuse_pkgversion());
		fuse_lowlevel_version();
		res = 0;
	} else if (o.show_help) {
		/* print_usage has said how to run it. */
		printf("FUSE options:\n");
		fuse_cmdline_help();
		fuse_lib_help(&args);
		res = 0;
	} else if (o.mountpoint == nullptr) {
		fuse_log(FUSE_LOG_ERR, "error: no mountpoint specified\n");
		res = 2;
	} else {
		res = mount_and_serve(&args, o, ops);
	}
	free(o.mountpoint);
	fuse_opt_free_args(&args);
	return res;
}

int
main(int argc, char *argv[])
{
	fuse_args args = FUSE_ARGS_INIT(argc, argv);
	if (fuse_opt_parse(&args, &opts, opt_spec, opt_proc) == -1)
		return 1;

	if (opts.show_help) {
		print_usage(stdout, argv[0]);
		fuse_opt_add_arg(&args, "--help");
	} else if (opts.show_version) {
		fuse_opt_add_arg(&args, "--version");
	} else {
		if (backing_root.empty()) {
			print_usage(stderr, argv[0]);
			fuse_opt_free_args(&args);
			return 1;
		}
		/* Daemonising changes the working directory to "/". */
		char *real = realpath(backing_root.c_str(), nullptr);
		struct stat st;
		if (real == nullptr || stat(real, &st) != 0 ||
		    !S_ISDIR(st.st_mode)) {
			fprintf(stderr, "%s: %s: %s\n", argv[0],
			    backing_root.c_str(),
			    real == nullptr ? strerror(errno) :
			                      "not a directory");
			free(real);
			fuse_opt_free_args(&args);
			return 1;
		}
		backing_root = strcmp(real, "/") == 0 ? "" : real;
		free(real);
		/*
		 * Let the kernel check modes and owners against the caller,
		 * as on a local file system; the daemon may be root.
		 */
		fuse_opt_add_arg(&args, "-odefault_permissions");
	}

	daemon_is_root = geteuid() == 0;
	/* The kernel has already applied the caller's umask to modes. */
	umask(0);
	fuse_operations ops = make_operations();
	int ret = run_session(args.argc, args.argv, &ops);
	fuse_opt_free_args(&args);
	return ret;
}
