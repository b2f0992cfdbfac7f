# SPDX-License-Identifier: BSD-2-Clause
"""Shared harness of the end-to-end tests.

Every test runs the real getnfs4acl binary against files on a mounted
nfs4aclfs, whose "system.nfs4_acl_xdr" attribute stores any bytes as given,
so a test can hand the command valid, short, oversize or corrupt values.
Names come from the test passwd and group files through nss_wrapper.

With V4ACL_E2E_DELAY set to a number of microseconds, the session's mount
makes every request wait that long, as a remote file system does: the
command then reads ahead, and every test must pass unchanged.  With
V4ACL_E2E_HEAVY=1 the cases marked heavy run too, at full size.
"""

import contextlib
import errno
import itertools
import os
import re
import subprocess
import sys
import time

import pytest

REQUIRED_ENV = {
    "GETNFS4ACL": "path of the built getnfs4acl binary",
    "NFS4ACLFS": "path of the built nfs4aclfs test file system",
    "SETNFS4ACL": "path of the built setnfs4acl binary",
    "NSS_WRAPPER_LIB": "path of libnss_wrapper.so",
    "V4ACL_TEST_DATA": "directory holding the test passwd and group files",
    "V4ACL_BUILD_DIR": "the build directory",
    "V4ACL_JSON_REFERENCE": "path of the built json_reference program",
}


def pytest_configure(config):
    missing = [f"  {k}: {v}" for k, v in REQUIRED_ENV.items() if not os.environ.get(k)]
    if missing:
        raise pytest.UsageError(
            "the end-to-end tests are meant to run through ctest (ctest -R e2e), "
            "which sets these environment variables; missing:\n" + "\n".join(missing))
    for key in ("GETNFS4ACL", "NFS4ACLFS", "SETNFS4ACL", "V4ACL_JSON_REFERENCE"):
        if not os.access(os.environ[key], os.X_OK):
            raise pytest.UsageError(f"{key}={os.environ[key]} is not an executable file")
    for name in ("passwd", "group"):
        if not os.path.isfile(os.path.join(os.environ["V4ACL_TEST_DATA"], name)):
            raise pytest.UsageError(f"V4ACL_TEST_DATA has no {name} file")
    config.addinivalue_line(
        "markers", "heavy: a case at full size, run only with V4ACL_E2E_HEAVY=1")


def pytest_collection_modifyitems(config, items):
    # The full-size cases are slow: ctest's entry e2e_heavy runs them.
    if os.environ.get("V4ACL_E2E_HEAVY") == "1":
        return
    skip = pytest.mark.skip(reason="full size: set V4ACL_E2E_HEAVY=1 (ctest -L heavy)")
    for item in items:
        if item.get_closest_marker("heavy"):
            item.add_marker(skip)


def binary():
    return os.environ["GETNFS4ACL"]


# --- the stored value -----------------------------------------------------

# Its encoding and constants are shared with the benchmarks, the fuzz
# corpus and the demo; the tests take them from here.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, "tools", "pylib"))
from acl_value import (  # noqa: E402,F401
    ALARM, ALLOW, APPEND_DATA, AUDIT, AUTO_INHERIT, DEFAULTED, DELETE,
    DELETE_CHILD, DENY, DIR_INHERIT, EVERYONE, EXECUTE, FAILED, FILE_INHERIT,
    FULL_SET, GROUP, IDENTIFIER_GROUP, INHERIT_ONLY, INHERITED, NO_PROPAGATE,
    OWNER, PROTECTED, READ_ACL, READ_ATTRIBUTES, READ_DATA, READ_XATTR,
    SUCCESSFUL, SYNCHRONIZE, TRIVIAL, WHO_SPECIAL, WRITE_ACL,
    WRITE_ATTRIBUTES, WRITE_DATA, WRITE_OWNER, WRITE_XATTR, XATTR, everyone,
    group, named_group, owner, user, value)
from nss_env import nss_wrapper_env  # noqa: E402


# The three entries of the documented worked examples.
ENTRY_A = owner(READ_DATA | WRITE_DATA | APPEND_DATA | READ_XATTR | WRITE_XATTR
                | READ_ATTRIBUTES | WRITE_ATTRIBUTES | READ_ACL | WRITE_ACL
                | WRITE_OWNER | SYNCHRONIZE)
ENTRY_B = everyone(READ_DATA | READ_XATTR | READ_ATTRIBUTES | READ_ACL | SYNCHRONIZE)
ENTRY_C = named_group(1010, WRITE_DATA | APPEND_DATA, DENY,
                      FILE_INHERIT | DIR_INHERIT)


def header(path, uid=0, gid=0, mode="0o100644", trivial="false", flags="none"):
    """The comment header the command prints before a file's entry lines."""
    if isinstance(path, str):
        path = path.encode()
    return (b"# File: " + path + b"\n"
            + f"# owner: {uid}\n# group: {gid}\n# mode: {mode}\n"
              f"# trivial_acl: {trivial}\n# ACL flags: {flags}\n".encode())


def lines(*texts):
    """Entry lines joined, each ending in a newline."""
    return b"".join(t.encode() + b"\n" for t in texts)


def warning(msg):
    return f"getnfs4acl: {msg}\n".encode()


LOAD_FAILED = warning("acl_nfs4_xattr_load() failed")


# --- running the command --------------------------------------------------

def names_env():
    """nss_wrapper with the test passwd and group files."""
    return nss_wrapper_env(os.environ["NSS_WRAPPER_LIB"], os.environ["V4ACL_TEST_DATA"])


def command_env(extra=None):
    """The environment every run of the command gets."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LC_ALL": "C",
        **names_env(),
        # The binary may be built with the sanitizers; a preloaded library
        # would otherwise trip ASan's link-order check.
        "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=1",
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        # A race report lands in the stderr that tests compare.
        "TSAN_OPTIONS": "halt_on_error=1:exitcode=66:suppressions="
                        + os.path.join(os.path.dirname(__file__), "..", "tsan.supp"),
    }
    if extra:
        env.update(extra)
    return env


def run(args, cwd=None, merged=False, stdout=subprocess.PIPE, env=None,
        program=None, stdin=None, preload=()):
    """Run the real binary (getnfs4acl unless program names another);
    return (status, stdout bytes, stderr bytes).  With merged, both streams
    go to one pipe, returned as stdout.  stdout may name another destination
    (a file, subprocess.DEVNULL); env adds to the environment; stdin is
    bytes to feed; preload names more libraries to preload."""
    env = command_env(env)
    if preload:
        env["LD_PRELOAD"] = ":".join([env["LD_PRELOAD"], *preload])
    command = [program or binary(), *args]
    if os.environ.get("V4ACL_VALGRIND"):
        # Any memory error or definite or indirect leak changes the status,
        # and valgrind's report lands in the stderr that tests compare.
        command = ["valgrind", "--quiet", "--error-exitcode=125",
                   "--leak-check=full", "--show-leak-kinds=definite,indirect",
                   "--errors-for-leak-kinds=definite,indirect", *command]
    proc = subprocess.run(command, cwd=cwd, env=env,
                          input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL,
                          stdout=stdout,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


# --- the mounted file system ----------------------------------------------

def _unescape_mountinfo(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def _is_mounted(mountpoint):
    with open("/proc/self/mountinfo") as f:
        return any(_unescape_mountinfo(line.split()[4]) == mountpoint for line in f)


def _check_fuse_device():
    try:
        fd = os.open("/dev/fuse", os.O_RDWR)
    except OSError as e:
        pytest.fail(f"/dev/fuse cannot be used ({e}); the end-to-end tests need "
                    "FUSE to mount nfs4aclfs and are not skipped without it",
                    pytrace=False)
    os.close(fd)


def _unmount(mountpoint, proc):
    if _is_mounted(mountpoint):
        r = subprocess.run(["fusermount3", "-u", mountpoint], capture_output=True)
        if r.returncode != 0 or _is_mounted(mountpoint):
            subprocess.run(["umount", "-l", mountpoint], capture_output=True)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@contextlib.contextmanager
def mounted(base, *options):
    """Mount nfs4aclfs over a new backing folder under base, with extra
    options; always unmount afterwards."""
    _check_fuse_device()
    backing, mountpoint = base / "backing", base / "mnt"
    backing.mkdir()
    mountpoint.mkdir()
    log_path = base / "nfs4aclfs.log"
    log = open(log_path, "wb")
    proc = subprocess.Popen([os.environ["NFS4ACLFS"], str(backing), str(mountpoint),
                             "-f", *options],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 15
        while not _is_mounted(str(mountpoint)):
            if proc.poll() is not None or time.monotonic() > deadline:
                log.flush()
                why = ("exited with status %d" % proc.returncode
                       if proc.returncode is not None else "did not mount within 15 s")
                pytest.fail(f"nfs4aclfs {why}; its output:\n"
                            + log_path.read_text(errors="replace"), pytrace=False)
            time.sleep(0.05)
        yield mountpoint
    finally:
        _unmount(str(mountpoint), proc)
        log.close()


def session_delay():
    """The delay of the session's mount in microseconds, or 0."""
    delay = os.environ.get("V4ACL_E2E_DELAY", "0")
    if not delay.isdigit():
        raise pytest.UsageError(f"V4ACL_E2E_DELAY={delay} is not a number of microseconds")
    return int(delay)


def delay_options(delay):
    return ["-o", f"delay={delay}"] if delay else []


@pytest.fixture(scope="session")
def mount(tmp_path_factory):
    """nfs4aclfs for the whole session, storing values as given."""
    with mounted(tmp_path_factory.mktemp("nfs4aclfs"),
                 *delay_options(session_delay())) as mountpoint:
        yield mountpoint


class Tree:
    """A fresh directory on the mount for one test, with helpers to make
    files and store raw attribute values; the command runs inside it, so
    operands are short relative paths."""

    def __init__(self, root):
        self.root = root

    def path(self, name):
        return os.path.join(os.fsencode(self.root), os.fsencode(name))

    def file(self, name, acl=None, mode=0o644, uid=0, gid=0):
        p = self.path(name)
        os.close(os.open(p, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
        self._finish(p, acl, mode, uid, gid)
        return name

    def dir(self, name, acl=None, mode=0o755, uid=0, gid=0):
        p = self.path(name)
        os.mkdir(p, 0o700)
        self._finish(p, acl, mode, uid, gid)
        return name

    def symlink(self, name, target):
        os.symlink(os.fsencode(target), self.path(name))
        return name

    def set_acl(self, name, raw):
        os.setxattr(self.path(name), XATTR, raw)

    def _finish(self, p, acl, mode, uid, gid):
        os.chown(p, uid, gid)
        os.chmod(p, mode)
        if acl is not None:
            os.setxattr(p, XATTR, acl)

    def run(self, *args, merged=False, stdout=subprocess.PIPE):
        return run(list(args), cwd=self.root, merged=merged, stdout=stdout)

    def set(self, *args, merged=False, stdin=None, preload=(), env=None):
        """Run setnfs4acl in the tree."""
        return run(list(args), cwd=self.root, merged=merged,
                   program=os.environ["SETNFS4ACL"], stdin=stdin,
                   preload=preload, env=env)

    def raw(self, name):
        """The stored value, or None."""
        try:
            return os.getxattr(self.path(name), XATTR)
        except OSError as e:
            if e.errno == errno.ENODATA:
                return None
            raise

    def snapshot(self, name):
        """What a failed or idle run must leave alone: value and ctime."""
        return self.raw(name), os.stat(self.path(name)).st_ctime_ns


_serial = itertools.count()


def new_tree(mountpoint, request):
    """A fresh directory on mountpoint for the test that request names."""
    # A serial number keeps parametrised cases apart whatever their ids.
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:80]
    root = mountpoint / f"{next(_serial):04d}-{name}"
    root.mkdir()
    return Tree(root)


# Option sets under which every file of a JSON test is also compared with
# the jansson reference; -i and -q change nothing in a document.
JSON_OPTION_SETS = ("-j", "-jni", "-jv", "-jnvq")
JSON_DEPTH = 8


def compare_json_with_reference(root):
    """Every file, directory and link under root, as operands of one run:
    getnfs4acl -j gives the bytes, messages and status of the reference
    that builds each document with jansson."""
    # Walked without recursion, and only JSON_DEPTH levels down: a tree
    # may be a thousand levels deep, of one ACL repeated, and every level
    # makes each path below it longer to look up.
    operands, pending = [], [(b"", 0)]
    while pending:
        rel, depth = pending.pop()
        with os.scandir(os.path.join(os.fsencode(root), rel) or b".") as it:
            entries = sorted(it, key=lambda e: e.name, reverse=True)
        for entry in entries:
            path = os.path.join(rel, entry.name)
            operands.append(path)
            if entry.is_dir(follow_symlinks=False) and depth + 1 < JSON_DEPTH:
                pending.append((path, depth + 1))
    if not operands:
        return
    for opts in JSON_OPTION_SETS:
        got = run([opts, "--", *operands], cwd=root)
        ref = subprocess.run([binary(), opts, "--", *operands], cwd=root,
                             executable=os.environ["V4ACL_JSON_REFERENCE"],
                             env=command_env(), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=300)
        assert got == (ref.returncode, ref.stdout, ref.stderr), \
            f"getnfs4acl {opts} and the jansson reference differ in {root}"


@pytest.fixture
def tree(mount, request):
    return new_tree(mount, request)


@pytest.fixture
def json_reference(tree):
    """For the tests of the -j output: at the end of the test, every file
    of its tree is compared under -j with the jansson reference.  A module
    whose subject is the document uses it for all its tests:

        pytestmark = pytest.mark.usefixtures("json_reference")
    """
    yield
    # Under valgrind, or on a delayed mount, the comparison would take most
    # of the run; the plain and sanitized runs on the session's undelayed
    # mount make it.
    if not os.environ.get("V4ACL_VALGRIND") and not session_delay():
        compare_json_with_reference(tree.root)
