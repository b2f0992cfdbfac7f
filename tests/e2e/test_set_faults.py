# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl under faults: a write that fails for one file among many,
and runs killed at random moments."""

import errno
import os
import random
import signal
import subprocess
import time

import pytest

from conftest import (FULL_SET, IDENTIFIER_GROUP, READ_DATA, XATTR,
                      command_env, everyone, group, owner, run, user, value)

BASE = [owner(FULL_SET), group(READ_DATA, flags=IDENTIFIER_GROUP), everyone(READ_DATA)]
NEW = value(0, [user(1000, READ_DATA), *BASE])


@pytest.mark.parametrize("code", [errno.EIO, errno.ENOSPC, errno.EPERM],
                         ids=["EIO", "ENOSPC", "EPERM"])
def test_one_failing_write_among_many(tree, code):
    tree.dir("d", value(0, BASE))
    names = [f"d/f{i:02d}" for i in range(30)]
    for n in names:
        tree.file(n, value(0, BASE))
    # Mode 0: opened as a path, written through /proc/self/fd.
    os.chmod(tree.path("d/f03"), 0)
    victim = "d/f17"
    before = tree.snapshot(victim)
    fault = {"V4ACL_FAIL_NAME": os.path.basename(victim), "V4ACL_FAIL_ERRNO": str(code)}
    preload = [os.environ["V4ACL_FAIL_SETXATTR"]]
    message = f"setnfs4acl: {victim}: {os.strerror(code)}\n".encode()

    st, out, stderr = tree.set("-R", "-m", "user:alice:r::allow", "d",
                               preload=preload, env=fault)
    assert (st, out, stderr) == (1, b"", message)
    assert tree.snapshot(victim) == before
    assert all(tree.raw(n) == NEW for n in ["d", *names] if n != victim)

    # The same through --restore, which opens each path it names.
    report = tree.run("-n", *names)[1]
    tree.set("-R", "-b", "d")
    before = tree.snapshot(victim)
    st, out, stderr = tree.set("--restore=-", stdin=report, preload=preload, env=fault)
    assert (st, out, stderr) == (1, b"", message)
    assert tree.snapshot(victim) == before
    assert all(tree.raw(n) == NEW for n in names if n != victim)


# The full size runs with V4ACL_E2E_HEAVY=1 (ctest -L heavy); the smaller
# one in every run.
@pytest.mark.parametrize("per_dir, kills", [
    (200, 3),
    pytest.param(1000, 5, marks=pytest.mark.heavy),
], ids=["2000-files", "10000-files"])
def test_killed_runs_leave_old_or_new_values(tree, per_dir, kills):
    """-R over ten directories of per_dir files, killed at random moments:
    every file holds its value from before the run or the new one, and
    getnfs4acl reads them all."""
    dirs = [f"t/d{i}" for i in range(10)]
    tree.dir("t", value(0, BASE))
    paths = []
    for d in dirs:
        tree.dir(d, value(0, BASE))
        for j in range(per_dir):
            p = f"{d}/f{j:03d}"
            fd = os.open(tree.path(p), os.O_CREAT | os.O_WRONLY, 0o644)
            os.setxattr(fd, XATTR, value(0, BASE))
            os.close(fd)
            paths.append(p)
    every = ["t", *dirs, *paths]

    def values():
        return {p: os.getxattr(tree.path(p), XATTR) for p in every}

    program = os.environ["SETNFS4ACL"]
    env = command_env()
    # Timed on the second of two whole runs: the first, on cold caches, is
    # slower, and kills timed from it would land after most runs ended.
    for who in (998, 999):
        start = time.monotonic()
        assert run(["-R", "-s", f"user:{who}:r::allow", "t"], cwd=tree.root,
                   program=program)[0] == 0
        full = time.monotonic() - start

    rng = random.Random(20261231)
    # Nothing writes between one check and the next run: what a check read
    # is what the next run starts from.
    after = values()
    interrupted = 0
    for i in range(kills):
        before = after
        new = value(0, [user(2000 + i, READ_DATA)])
        proc = subprocess.Popen([program, "-R", "-s", f"user:{2000 + i}:r::allow", "t"],
                                cwd=tree.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(rng.uniform(0.05, 0.9) * full)
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
        after = values()
        bad = [p for p in every if after[p] not in (before[p], new)]
        assert bad == []
        interrupted += 0 < sum(after[p] == new for p in every) < len(every)
        st, out, stderr = run(every, cwd=tree.root)
        assert (st, stderr) == (0, b"")
        assert out.count(b"# File: ") == len(every)
    # Some kill must have met a run part way, or nothing was shown.
    assert interrupted > 0
