# SPDX-License-Identifier: BSD-2-Clause
"""Many operands on a mount whose every request is slow, so that the
command reads ahead: what it prints, in which order, and its status are
those of reading the operands one by one, which a run per operand shows."""

import os
import random
import threading

import pytest

from conftest import (
    DIR_INHERIT, FILE_INHERIT, FULL_SET, READ_DATA, WRITE_DATA, everyone, group, mounted, named_group,
    new_tree, owner, run, user, value,
)

# Microseconds per request: far slower than any local call.
DELAY = 300
PEAK = "user.nfs4aclfs.peak"


@pytest.fixture(scope="module")
def slow_mount(tmp_path_factory):
    with mounted(tmp_path_factory.mktemp("delayed"), "-o", f"delay={DELAY}") as m:
        yield m


@pytest.fixture
def slow(slow_mount, request):
    return new_tree(slow_mount, request)


def peak(tree):
    """The most requests the mount served at once since the last call."""
    return int(os.getxattr(os.path.dirname(tree.root), PEAK))


def one_by_one(tree, options, operands, merged):
    """What a run per operand prints, joined: the sequential reference."""
    status, out, err = 0, b"", None if merged else b""
    for name in operands:
        s, o, e = tree.run(*options, name, merged=merged)
        status = s if s != 0 else status
        out, err = out + o, None if merged else err + e
    return status, out, err


# Kinds of operand, each with what makes it: good files, directories and
# links, and every way a read can fail.
GOOD = [
    value(0, [owner(FULL_SET), group(READ_DATA), everyone(READ_DATA)]),
    value(0x1, [user(1000, READ_DATA | WRITE_DATA), named_group(1010, READ_DATA)]),
    value(0, [user(4242, READ_DATA)]),
]
DIR_VALUE = value(0, [owner(FULL_SET, flags=FILE_INHERIT | DIR_INHERIT)])


def make(tree, k, kind):
    name = f"{kind}{k:03d}"
    if kind == "good":
        tree.file(name, GOOD[k % len(GOOD)], mode=0o600 + k % 8, uid=k % 3, gid=k % 5)
    elif kind == "dir":
        tree.dir(name, DIR_VALUE)
    elif kind == "link":
        tree.file(name + ".target", GOOD[0])
        tree.symlink(name, name + ".target")
    elif kind == "noattr":
        tree.file(name)
    elif kind == "missing":
        pass
    elif kind == "short":
        tree.file(name, b"\0" * 12)
    elif kind == "oversize":
        tree.file(name, value(0, [everyone(READ_DATA)] * 150))
    elif kind == "file_inherit":
        tree.file(name, DIR_VALUE)
    elif kind == "unknown_id":
        tree.file(name, value(0, [(0, 0, 1, READ_DATA, 9)]))
    elif kind == "unrenderable":
        tree.file(name, value(0, [(7, 0, 1, READ_DATA, 3)]))
    return name


KINDS = ["good"] * 8 + ["dir", "link", "noattr", "missing", "short", "oversize",
                        "file_inherit", "unknown_id", "unrenderable"]


@pytest.fixture(scope="module")
def scattered(slow_mount, request):
    """Three hundred operands, failures scattered among them."""
    slow = new_tree(slow_mount, request)
    rng = random.Random(12)
    kinds = [rng.choice(KINDS) for _ in range(300)]
    kinds[0:3] = ["good"] * 3  # read-ahead starts after two slow reads
    names = [make(slow, k, kind) for k, kind in enumerate(kinds)]
    return slow, names


@pytest.mark.parametrize("options, merged", [
    ([], True), ([], False), (["-j"], True), (["-q", "-v", "-n"], True),
])
def test_scattered_failures_print_as_one_by_one(scattered, options, merged):
    slow, names = scattered
    expected = one_by_one(slow, options, names, merged)
    peak(slow)
    got = slow.run(*options, *names, merged=merged)
    assert peak(slow) > 1, "the command did not read ahead"
    assert got == expected
    # The reference shows every kind of outcome.
    status, out, err = expected
    messages = out if merged else err
    assert status == 255
    unrenderable = (b"Failed to convert NFSv4 ACL to JSON" if "-j" in options
                    else b"acl_to_text() failed")
    for text in (b"Failed to get NFSv4 ACL", b"xattr size: 12",
                 b"Unknown id: 0x00000009", unrenderable):
        assert text in messages
    if "-q" not in options:
        assert out.count(b"good") >= 50


@pytest.mark.parametrize("options", [[], ["-j"]])
def test_same_file_named_many_times(slow, options):
    slow.file("f", GOOD[1], mode=0o640, uid=1000, gid=1010)
    slow.file("bad", b"\0" * 30)
    names = ["f"] * 150 + ["bad", "missing"] + ["f"] * 150
    status_f, out_f, _ = slow.run(*options, "f", merged=True)
    status_b, out_b, _ = slow.run(*options, "bad", "missing", merged=True)
    assert (status_f, status_b) == (0, 255)
    assert b"xattr size: 30 is invalid" in out_b and b"1000" in out_f
    peak(slow)
    got = slow.run(*options, *names, merged=True)
    assert peak(slow) > 1, "the command did not read ahead"
    assert got == (255, out_f * 150 + out_b + out_f * 150, None)


def test_value_changing_during_the_run_shows_one_value_per_operand(slow):
    a = value(0, [everyone(READ_DATA)])
    b = value(0, [owner(FULL_SET), group(READ_DATA | WRITE_DATA), everyone(0)])
    slow.file("f", a)
    outputs = set()
    for raw in (a, b):
        slow.set_acl("f", raw)
        outputs.add(slow.run("f")[1])
    assert len(outputs) == 2

    seen = set()
    for _ in range(5):  # until both values show; each run must be sound
        stop = threading.Event()

        def flip():
            while not stop.is_set():
                for raw in (b, a):
                    slow.set_acl("f", raw)

        flipper = threading.Thread(target=flip)
        flipper.start()
        try:
            status, out, err = slow.run(*["f"] * 400)
        finally:
            stop.set()
            flipper.join()
        assert (status, err) == (0, b"")
        blocks = [b"# File: " + blk for blk in out.split(b"# File: ")[1:]]
        assert len(blocks) == 400
        assert set(blocks) <= outputs
        seen |= set(blocks)
        if seen == outputs:
            break
    assert seen == outputs


@pytest.mark.parametrize("how, threads", [("busy", False), ("sleep", True)])
def test_threads_start_only_for_reads_that_wait(tmp_path, how, threads):
    """Reads that take long start the threads only where the command slept
    in them, waiting on a round trip; reads slow on a busy processor (a
    preempted thread, a tracer) leave it reading alone.  (-R decides with
    the same clock; here, where the attribute is not supported, its walk
    stops reading after the first file.)"""
    files = tmp_path / "d"
    files.mkdir()
    operands = [f"f{k:02d}" for k in range(40)]
    for name in operands:
        (files / name).touch()
    report = tmp_path / "threads"
    env = {"V4ACL_SLOW_XATTR": how, "V4ACL_SLOW_REPORT": str(report)}
    got = run(operands, cwd=files, env=env, preload=[os.environ["V4ACL_SLOW_XATTR_LIB"]])
    assert got == run(operands, cwd=files)
    assert (int(report.read_text()) > 1) == threads
