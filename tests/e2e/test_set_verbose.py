# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl -v and -c: a line per file on standard output, with -R,
--propagate, --backup and --restore; and the progress line of a long run,
shown only on a terminal."""

import os
import pty
import re
import select
import subprocess
import time

import pytest

from conftest import (DIR_INHERIT, FILE_INHERIT, FULL_SET, IDENTIFIER_GROUP,
                      INHERITED, PROTECTED, READ_DATA, WRITE_DATA, command_env,
                      Tree, everyone, group, mounted, owner, user, value)

R, W = READ_DATA, WRITE_DATA
FD = FILE_INHERIT | DIR_INHERIT
BASE = [owner(FULL_SET), group(R, flags=IDENTIFIER_GROUP), everyone(R)]
# Its count says two entries; the bytes hold none.
INVALID = b"\x00\x00\x00\x00\x00\x00\x00\x02" + b"\x00" * 20


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


def out_lines(*texts):
    return b"".join(t.encode() + b"\n" for t in texts)


TWO = "owner@:rwx::allow,user:alice:r::allow"


# Each option set, and which of the lines below it prints: the last of
# -v and -c counts.
@pytest.mark.parametrize("opts, all_files", [
    (["-v"], True), (["--verbose"], True), (["-c", "-v"], True),
    (["-c"], False), (["--changes"], False), (["-v", "-c"], False),
])
def test_a_line_per_file_in_operand_order(tree, opts, all_files):
    tree.file("none")
    tree.file("three", value(0, BASE))
    tree.file("bad", INVALID)
    tree.file("same")
    # What -s gives, read back from a first run, so that it is unchanged.
    assert tree.set("-s", TWO, "same")[0] == 0
    st, out, stderr = tree.set(*opts, "-s", TWO, "none", "three", "missing",
                               "bad", "same")
    assert st == 1
    assert stderr == err("missing: No such file or directory")
    want = ["none: no ACL -> 2 entries", "three: 3 entries -> 2 entries",
            "bad: an invalid ACL -> 2 entries"]
    if all_files:
        want.append("same: unchanged")
    assert out == out_lines(*want)
    assert tree.raw("three") == tree.raw("none") == tree.raw("same")

    # The ACL flags alone change: the counts are equal; one entry.
    tree.file("one", value(0, [owner(R)]))
    st, out, stderr = tree.set(*opts, "--acl-flags=protected", "one")
    assert (st, out, stderr) == (0, out_lines("one: 1 entry -> 1 entry"), b"")
    assert tree.raw("one") == value(PROTECTED, [owner(R)])


def test_usage_errors_with_test(tree):
    tree.file("f", value(0, BASE))
    for opt in ("-v", "-c"):
        st, out, stderr = tree.set(opt, "--test", "-b", "f")
        assert (st, out) == (1, b"")
        assert stderr.startswith(err(f"{opt} does not go with --test") + b"usage: ")


def test_recursive_names_the_files_as_walked(tree):
    tree.dir("d", value(0, BASE))
    tree.file("d/f", value(0, BASE))
    tree.dir("d/sub", value(0, BASE[:2]))
    tree.file("d/sub/g", value(0, BASE[:2]))
    tree.file("d/sub/none")
    tree.symlink("d/link", "f")
    os.mkfifo(tree.path("d/fifo"))
    st, out, stderr = tree.set("-R", "-v", "-m", "everyone@:r::allow", "d")
    assert st == 1
    # The file that fails has no line; links and FIFOs are not files done.
    assert stderr == err("d/sub/none: has no NFSv4 ACL")
    assert sorted(out.splitlines()) == [
        b"d/f: unchanged", b"d/sub/g: 2 entries -> 3 entries",
        b"d/sub: 2 entries -> 3 entries", b"d: unchanged"]

    st, out, stderr = tree.set("-R", "-c", "-s", "owner@:rwx::allow", "d/")
    assert (st, stderr) == (0, b"")
    assert sorted(out.splitlines()) == [
        b"d/: 3 entries -> 1 entry", b"d/f: 3 entries -> 1 entry",
        b"d/sub/g: 3 entries -> 1 entry", b"d/sub/none: no ACL -> 1 entry",
        b"d/sub: 3 entries -> 1 entry"]


def test_propagate_tells_of_the_files_it_leaves_alone(tree):
    inherits = everyone(R, flags=FD)
    tree.dir("d", value(0, [owner(FULL_SET), inherits]))
    tree.file("d/new", value(0, [owner(R)]))
    tree.file("d/had", value(0, [owner(R), everyone(R, flags=INHERITED)]))
    tree.dir("d/prot", value(PROTECTED, [owner(R)]))
    tree.file("d/prot/beneath", value(0, [owner(R)]))
    st, out, stderr = tree.set("--propagate", "-v", "d")
    assert (st, stderr) == (0, b"")
    # The operand keeps its ACL, and so does a protected directory; what
    # is beneath it is not visited.
    assert sorted(out.splitlines()) == [
        b"d/had: unchanged", b"d/new: 1 entry -> 2 entries",
        b"d/prot: unchanged", b"d: unchanged"]

    st, out, stderr = tree.set("--propagate", "-c", "d")
    assert (st, out, stderr) == (0, b"", b"")


def test_backup_then_restore_in_report_order(tree):
    # More files than a restore takes in one thread.
    names = [f"f{i:03d}" for i in range(70)]
    for name in names:
        tree.file(name, value(0, BASE))
    # The even ones already hold what -s gives.
    assert tree.set("-s", "owner@:rwx::allow", *names[::2])[0] == 0
    st, out, stderr = tree.set("--backup=b", "-c", "-s", "owner@:rwx::allow",
                               *names)
    assert (st, stderr) == (0, b"")
    changed = [n for i, n in enumerate(names) if i % 2]
    assert out == out_lines(*(f"{n}: 3 entries -> 1 entry" for n in changed))

    # The backup holds the changed files alone; a missing one fails.
    os.unlink(tree.path(changed[-1]))
    st, out, stderr = tree.set("--restore=b", "-v")
    assert (st, stderr) == (1, err(f"{changed[-1]}: No such file or directory"))
    assert out == out_lines(*(f"{n}: 1 entry -> 3 entries" for n in changed[:-1]))
    assert tree.raw(changed[0]) == value(0, BASE)

    st, out, stderr = tree.set("--restore=b", "-v")
    assert out == out_lines(*(f"{n}: unchanged" for n in changed[:-1]))


def test_a_line_that_cannot_be_written_fails_the_run(tree):
    tree.file("f", value(0, BASE))
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(
            [os.environ["SETNFS4ACL"], "-v", "-b", "f"], cwd=tree.root,
            stdout=full, stderr=subprocess.PIPE, env=command_env())
    assert (proc.returncode, proc.stderr) == (1, err("stdout: No space left on device"))
    # The file changed all the same, as the line comes after.
    assert tree.raw("f") != value(0, BASE)


# --- the progress line ------------------------------------------------------

# Each request to this mount takes DELAY microseconds, so that a run over
# the tree of slow_tree lasts well past the 2 s before the line shows.
DELAY = 10000


@pytest.fixture(scope="module")
def slow_tree(mount, tmp_path_factory):
    """A first directory that takes some seconds, a file that fails, then
    a second directory, on a delayed mount.  The files are made on the
    session's mount, which is quicker, then moved into the backing folder
    of the delayed one (mounted() puts it beside the mount point)."""
    fast = Tree(mount / "slow-tree")
    os.mkdir(fast.root)
    for d, count in (("d1", 40), ("d2", 12)):
        fast.dir(d, value(0, BASE))
        for i in range(count):
            fast.file(f"{d}/f{i}", value(0, BASE))
    fast.file("noacl")
    with mounted(tmp_path_factory.mktemp("nfs4aclfs-slow"),
                 "-o", f"delay={DELAY}") as mountpoint:
        for name in ("d1", "d2", "noacl"):
            os.rename(os.path.join(mount.parent, "backing", "slow-tree", name),
                      os.path.join(mountpoint.parent, "backing", name))
        yield mountpoint


ARGS = ["-R", "-m", "user:alice:r::allow", "d1", "noacl", "d2"]
FAILED = "noacl: has no NFSv4 ACL"


def screen(data):
    """The lines a terminal shows for data: a carriage return goes back to
    the start of the line, and the text after it overwrites."""
    lines, line, col = [], [], 0
    for ch in data.decode():
        if ch == "\n":
            lines.append("".join(line))
            line, col = [], 0
        elif ch == "\r":
            col = 0
        else:
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
    return [s.rstrip(" ") for s in lines + ["".join(line)]]


def test_progress_on_a_terminal(slow_tree):
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(
            [os.environ["SETNFS4ACL"], *ARGS], cwd=slow_tree, env=command_env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        slave = -1
        data = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            assert ready, "the command wrote nothing for a minute"
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the command has closed the terminal
                break
            if not chunk:
                break
            data += chunk
        out = proc.stdout.read()
        assert proc.wait(timeout=60) == 1
        assert out == b""
    finally:
        os.close(master)
        if slave >= 0:
            os.close(slave)

    drawn = re.findall(rb"\rsetnfs4acl: (\d+) files, (\d+) changed, (\d+) failed",
                       data)
    assert len(drawn) >= 2, data
    counts = [tuple(map(int, c)) for c in drawn]
    # Each count only grows, and the failure is counted once seen.
    assert all(a <= b for prev, cur in zip(counts, counts[1:])
               for a, b in zip(prev, cur)), counts
    # d1, its 40 files, noacl, d2 and its 12.
    assert counts[-1][0] <= 55 and counts[-1][2] <= 1
    assert any(c[2] == 1 for c in counts), "no line was drawn after the failure"
    # The line is cleared before the message and at the end: the message
    # stands alone on its line, and nothing is left after it.
    assert screen(data) == [f"setnfs4acl: {FAILED}", ""]


def test_no_progress_on_a_pipe(slow_tree):
    start = time.monotonic()
    proc = subprocess.run([os.environ["SETNFS4ACL"], *ARGS], cwd=slow_tree,
                          env=command_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)
    # Long enough that a terminal would have had the line.
    assert time.monotonic() - start > 2.5
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, b"", err(FAILED))
