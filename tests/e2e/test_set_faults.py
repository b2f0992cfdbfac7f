# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl under faults: what a user typed refused in setnfs4acl's own
words, a write that fails for one file among many, and runs killed at
random moments."""

import errno
import os
import random
import signal
import subprocess
import time

import pytest

from conftest import (FULL_SET, IDENTIFIER_GROUP, READ_DATA, XATTR,
                      command_env, everyone, group, header, owner, run, user,
                      value)

BASE = [owner(FULL_SET), group(READ_DATA, flags=IDENTIFIER_GROUP), everyone(READ_DATA)]
NEW = value(0, [user(1000, READ_DATA), *BASE])

USAGE = (b"usage: setnfs4acl [-R] [--propagate] [--test] [--numeric] operation file ...\n"
         b"       setnfs4acl [--test] [--numeric] --restore=FILE\n")
TYPES = " (allow, deny, audit or alarm)"
LETTERS = " (rwxpDdaARWcCos, or - for none)"
ACL_FLAGS = " (auto-inherit, protected, defaulted, comma-separated, or none alone)"

# What a user typed, and the one message that refuses it (a usage error:
# the usage follows).  The library's own warnings never show.
TYPED = {
    "a missing type": (["-s", "u:alice:r"],
                       '-s: entry "u:alice:r": type field: missing' + TYPES),
    "a permission letter": (["-m", "owner@:r::allow,user:alice:rz::allow"],
                            '-m: entry "user:alice:rz::allow": permissions field: "z" is not'
                            " a permission letter" + LETTERS),
    "a blank inside an entry": (["-a", "0", "user:alice: r::allow"],
                                '-a: entry "user:alice:": type field: missing' + TYPES
                                + "; a blank separates entries, as a comma does"),
    "an unknown user": (["--modify=user:nosuch:r::allow"],
                        '-m: entry "user:nosuch:r::allow": name field:'
                        ' no user is named "nosuch"'),
    "an unknown group": (["-s", "group:nosuch:r::allow"],
                         '-s: entry "group:nosuch:r::allow": name field:'
                         ' no group is named "nosuch"'),
    "an escaped control byte": (["-s", "owner@:r::allow\x1b[2J"],
                                '-s: entry "owner@:r::allow\\x1B[2J": type field:'
                                ' "allow\\x1B[2J" is not a type' + TYPES),
    "an entry file": (["-M", "entries"],
                      'entries: line 2: entry "user:alice: r::allow": permissions field:'
                      " a blank is not a permission letter" + LETTERS),
    "standard input": (["--set-file=-"],
                       'standard input: line 2: entry "user:alice: r::allow": permissions'
                       " field: a blank is not a permission letter" + LETTERS),
    "empty ACL flags": (["--acl-flags="], "--acl-flags: the ACL-flag list is empty" + ACL_FLAGS),
    "an unknown ACL flag": (["--acl-flags=protected,auto"],
                            '--acl-flags: "auto" is not an ACL flag' + ACL_FLAGS),
}


@pytest.mark.parametrize("case", TYPED, ids=list(TYPED))
def test_typed_input_is_refused_in_its_own_words(tree, case):
    args, message = TYPED[case]
    tree.file("f", value(0, BASE))
    entries = b"owner@:r::allow\nuser:alice: r::allow\n"
    with open(tree.path("entries"), "wb") as f:
        f.write(entries)
    before = tree.snapshot("f")
    assert tree.set(*args, "f", stdin=entries) == (
        1, b"", f"setnfs4acl: {message}\n".encode() + USAGE)
    assert tree.snapshot("f") == before


def test_a_report_with_crlf_line_ends_names_the_carriage_return(tree):
    tree.file("f", value(0, BASE))
    report = (header("f") + b"owner@:r::allow\n").replace(b"\n", b"\r\n")
    before = tree.snapshot("f")
    assert tree.set("--restore=-", stdin=report) == (
        1, b"", b"setnfs4acl: standard input: line 2: the line ends in a carriage return"
        b" (a report with CR LF line ends?)\n")
    assert tree.snapshot("f") == before
    # An entry line of a report: the same words as on the command line.
    report = header("f") + b"owner@:r::allow\n   user:nosuch:r::allow\n"
    assert tree.set("--restore=-", stdin=report) == (
        1, b"", b'setnfs4acl: standard input: line 8: entry "user:nosuch:r::allow":'
        b' name field: no user is named "nosuch"\n')
    assert tree.snapshot("f") == before


def test_the_help_lists_the_words_with_their_letters(tree):
    st, out, stderr = tree.set("--help")
    assert (st, stderr) == (0, b"")
    for row in [b"read_data        r", b"full_set     rwxpDdaARWcCos",
                b"READ         rxaRc", b"TRAVERSE     xaRc",
                b"successfull_access S"]:
        assert row in out


@pytest.mark.parametrize("code", [errno.EIO, errno.ENOSPC, errno.EPERM],
                         ids=["EIO", "ENOSPC", "EPERM"])
def test_one_failing_write_among_many(tree, code):
    tree.dir("d", value(0, BASE))
    names = [f"d/f{i:02d}" for i in range(30)]
    for n in names:
        tree.file(n, value(0, BASE))
    # Mode 0: opened as a path, written through /proc/thread-self/fd.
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
