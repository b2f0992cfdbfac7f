# SPDX-License-Identifier: BSD-2-Clause
"""nfs4aclfs ends when its mount goes away, every time.

Each cycle starts a daemon of its own, puts load on it from threads and
processes (getnfs4acl, setnfs4acl, stat and the attribute calls), and
unmounts it while requests are in flight; the daemon must then exit within
a few seconds.  The kernel ends the connection only when the last mount of
the file system goes, in any mount namespace, so a copy of the mount kept
in another namespace, or a lazily unmounted mount that a process still
uses, must not keep the daemon alive either.
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time

import pytest

from conftest import XATTR, command_env, owner, value

EXIT_WITHIN = 5
LOAD_TIME = 0.25
FILES = 6
ACL = value(0, [owner(0x1F01FF)])

# Keeps issuing requests through its working directory, on the mount, and
# says "ready" once it is there.
HOLDER = """
import os, sys
print("ready", flush=True)
while True:
    for i in range(%d):
        try:
            os.stat("f%%d" %% i)
            os.getxattr("f%%d" %% i, "%s")
        except OSError:
            pass
""" % (FILES, XATTR)


def is_mounted(mountpoint):
    with open("/proc/self/mountinfo") as f:
        return any(re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)),
                          line.split()[4]) == mountpoint for line in f)


def start(base, delay):
    """A daemon on base/mnt over base/backing, once its mount is there."""
    backing, mnt = base / "backing", base / "mnt"
    backing.mkdir()
    mnt.mkdir()
    for i in range(FILES):
        (backing / f"f{i}").write_bytes(b"")
    log = open(base / "nfs4aclfs.log", "wb")
    options = ["-o", f"delay={delay}"] if delay else []
    proc = subprocess.Popen([os.environ["NFS4ACLFS"], str(backing), str(mnt), "-f",
                             *options], stdin=subprocess.DEVNULL, stdout=log,
                            stderr=log)
    log.close()
    deadline = time.monotonic() + 15
    while not is_mounted(str(mnt)):
        if proc.poll() is not None or time.monotonic() > deadline:
            stop(proc)
            pytest.fail("nfs4aclfs did not mount:\n" + read_log(base))
        time.sleep(0.02)
    return proc, mnt


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def waits(pid):
    """Where each thread of a process waits, as the kernel names it."""
    names = []
    for task in sorted(os.listdir(f"/proc/{pid}/task")):
        with open(f"/proc/{pid}/task/{task}/wchan") as f:
            names.append(f.read() or "-")
    return ", ".join(names)


def read_log(base):
    return (base / "nfs4aclfs.log").read_text(errors="replace")


class Load:
    """Threads calling the file system directly, and threads that each run
    getnfs4acl or setnfs4acl over and over, until stopped."""

    def __init__(self, mnt):
        self.files = [str(mnt / f"f{i}") for i in range(FILES)]
        self.served = 0
        self.done = threading.Event()
        self.threads = [threading.Thread(target=t) for t in
                        (self.calls, self.calls, self.calls, self.get, self.get,
                         self.set)]
        for t in self.threads:
            t.start()

    def calls(self):
        while not self.done.is_set():
            for path in self.files:
                try:
                    os.stat(path)
                    os.setxattr(path, XATTR, ACL)
                    os.getxattr(path, XATTR)
                    os.listxattr(path)
                    self.served += 1
                except OSError:
                    pass

    def command(self, args):
        while not self.done.is_set():
            r = subprocess.run(args + self.files, env=command_env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
            if r.returncode == 0:
                self.served += 1

    def get(self):
        self.command([os.environ["GETNFS4ACL"]])

    def set(self):
        self.command([os.environ["SETNFS4ACL"], "-m", "group@:rw::allow"])

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join()


def fusermount(mnt):
    """fusermount3 -u, tried for a while as requests keep the mount busy,
    then umount -l; returns the way that unmounted it."""
    for _ in range(20):
        if subprocess.run(["fusermount3", "-u", str(mnt)],
                          capture_output=True).returncode == 0:
            return "fusermount3 -u"
        time.sleep(0.005)
    subprocess.run(["umount", "-l", str(mnt)], check=True)
    return "umount -l"


def holder_in_other_namespace(mnt):
    """A process in a mount namespace of its own, made while the mount is
    there, that keeps using its copy of the mount."""
    if shutil.which("unshare") is None:
        pytest.skip("unshare (util-linux) is not installed")
    proc = subprocess.Popen(["unshare", "--mount", "--", sys.executable, "-c", HOLDER],
                            cwd=mnt, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.stdout.readline() != b"ready\n":
        proc.wait()
        pytest.skip("cannot enter a new mount namespace: "
                    + proc.stderr.read().decode(errors="replace"))
    return proc


def holder_on_mount(mnt):
    """A process whose working directory is on the mount, using it."""
    proc = subprocess.Popen([sys.executable, "-c", HOLDER], cwd=mnt,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    assert proc.stdout.readline() == b"ready\n"
    return proc


def copy_elsewhere_then_fusermount(mnt):
    holder = holder_in_other_namespace(mnt)
    return holder, fusermount(mnt)


def in_use_then_lazy_unmount(mnt):
    holder = holder_on_mount(mnt)
    subprocess.run(["umount", "-l", str(mnt)], check=True)
    return holder, "umount -l"


def plain_unmount(mnt):
    return None, fusermount(mnt)


# (how the mount goes, cycles); each runs without and with -o delay.
WAYS = [
    pytest.param(plain_unmount, 6, id="unmount"),
    pytest.param(copy_elsewhere_then_fusermount, 2, id="copy-in-other-namespace"),
    pytest.param(in_use_then_lazy_unmount, 2, id="lazy-while-in-use"),
]


@pytest.mark.parametrize("delay", [0, 2000], ids=["undelayed", "delayed"])
@pytest.mark.parametrize("way,cycles", WAYS)
def test_daemon_exits_once_its_mount_is_gone(tmp_path, way, cycles, delay):
    for cycle in range(cycles):
        base = tmp_path / str(cycle)
        base.mkdir()
        proc, mnt = start(base, delay)
        holder = load = None
        try:
            load = Load(mnt)
            time.sleep(LOAD_TIME)
            holder, how = way(mnt)
            assert not is_mounted(str(mnt))
            try:
                status = proc.wait(timeout=EXIT_WITHIN)
            except subprocess.TimeoutExpired:
                pytest.fail(f"cycle {cycle}: nfs4aclfs was still running "
                            f"{EXIT_WITHIN} s after {how}, its threads waiting in "
                            f"{waits(proc.pid)}; its output:\n" + read_log(base))
        finally:
            # A daemon still running is killed first: requests to it end.
            stop(proc)
            if load is not None:
                load.stop()
            if holder is not None:
                holder.kill()
                holder.wait()
        assert load.served > 0, f"cycle {cycle}: no request was served"
        # 8 is libfuse's status when the kernel fails a read that the
        # unmount cut short; anything else (a sanitizer's report, a signal)
        # is a fault of the exit.
        assert status in (0, 8), f"cycle {cycle}: status {status}; " \
            f"its output:\n" + read_log(base)
