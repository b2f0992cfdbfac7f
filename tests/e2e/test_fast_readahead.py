# SPDX-License-Identifier: BSD-2-Clause
"""Where reads are fast, many operands and long walks are read ahead by a
few threads, a batch of files at a time: what the command prints, in which
order, and its status are those of reading one file after another.

Fast reads come from the local file system the tests run on, where the
attribute is not supported and every read fails at once; the files with
ACLs, and the other ways a read fails, live on an nfs4aclfs mounted inside
the same directory, so that the threads read there too, which the mount's
count of requests in flight shows."""

import os
import random
import re
import signal
import subprocess

import pytest

from conftest import (
    DIR_INHERIT, FILE_INHERIT, FULL_SET, READ_DATA, WRITE_DATA, binary, command_env,
    everyone, group, mounted, named_group, names_env, owner, run, user, value,
)

PEAK = "user.nfs4aclfs.peak"
# Threads read ahead of fast reads only where the run may use more than
# one processor besides the printing one.
THREADED = len(os.sched_getaffinity(0)) >= 3
# More than the least number of files that starts the threads (512).
LOCAL_FILES = 600

GOOD = [
    value(0, [owner(FULL_SET), group(READ_DATA), everyone(READ_DATA)]),
    value(0x1, [user(1000, READ_DATA | WRITE_DATA), named_group(1010, READ_DATA)]),
]
DIR_VALUE = value(0, [owner(FULL_SET, flags=FILE_INHERIT | DIR_INHERIT)])


def make(root, name, kind, k=0):
    path = os.path.join(root, name)
    if kind == "dir":
        os.mkdir(path)
        os.setxattr(path, "system.nfs4_acl_xdr", DIR_VALUE)
        return
    if kind == "link":
        os.symlink("good0", path)
        return
    with open(path, "wb"):
        pass
    os.chmod(path, 0o600 + k % 8)
    raw = {"good": GOOD[k % 2], "short": b"\0" * 12,
           "unknown_id": value(0, [(0, 0, 1, READ_DATA, 9)])}.get(kind)
    if raw is not None:
        os.setxattr(path, "system.nfs4_acl_xdr", raw)


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """A local directory of LOCAL_FILES files, with nfs4aclfs mounted at
    m/mnt inside it holding good files and failures of every kind."""
    base = tmp_path_factory.mktemp("fast")
    for k in range(LOCAL_FILES):
        with open(base / f"l{k:03d}", "wb"):
            pass
    (base / "m").mkdir()
    with mounted(base / "m") as mnt:
        kinds = ["good"] * 6 + ["noattr", "short", "unknown_id", "dir", "link"]
        names = []
        for k in range(120):
            kind = kinds[k % len(kinds)]
            name = f"{kind}{k}"
            make(mnt, name, kind, k)
            names.append(name)
        make(mnt, "good0", "good")
        os.mkdir(mnt / "sub")
        for k in range(60):
            make(mnt / "sub", f"f{k:02d}", "good", k)
        yield base, mnt, names


def peak(mnt):
    """The most requests the mount served at once since the last call."""
    return int(os.getxattr(mnt, PEAK))


def on_one_processor(args, cwd, **kwargs):
    """The command confined to one processor, where it starts no thread
    for fast reads."""
    return run(["-c", str(min(os.sched_getaffinity(0))), binary(), *args],
               cwd=cwd, program="taskset", **kwargs)


# Files whose read gives no message: the threads render their reports.
SILENT = ("good", "noattr", "dir")
# The test passwd file's name for uid 1000, which GOOD names.
NAMED_USER = b"alice"


@pytest.mark.parametrize("options, merged, only_silent", [
    ([], True, False), ([], False, False), (["-j"], True, False),
    (["-q", "-v", "-n"], True, False),
    ([], True, True), (["-j"], False, True), (["-q", "-i"], True, True),
])
def test_many_operands_print_as_one_by_one(mixed, options, merged, only_silent):
    base, mnt, names = mixed
    rng = random.Random(18)
    local = [f"l{k:03d}" for k in range(LOCAL_FILES)]
    remote = [f"m/mnt/{n}" for n in names] + ["m/mnt/missing"]
    if only_silent:
        # After the fast reads that start the batches, only reports that
        # threads render, named users and groups among them, and silent
        # failures, with a message now and then.
        remote = [f"m/mnt/{n}" for n in names if n.startswith(SILENT)]
        operands = local[:16] + [rng.choice(remote) for _ in range(800)]
        noisy = ["m/mnt/short7", "m/mnt/unknown_id8", "m/mnt/missing", "l020", "m/mnt/link10"]
        for k, name in zip(range(100, 800, 150), noisy):
            operands[k] = name
    else:
        # Fast reads first, so that the batches start, then both kinds mixed.
        operands = local[:16] + [rng.choice(local if rng.random() < 0.6 else remote)
                                 for _ in range(800)]
    reference = {}
    for name in set(operands):
        reference[name] = run([*options, name], cwd=base, merged=merged)
    status = 0
    for name in operands:  # the last failure's, as in the command
        status = reference[name][0] or status
    out = b"".join(reference[n][1] for n in operands)
    err = None if merged else b"".join(reference[n][2] for n in operands)
    peak(mnt)
    got = run([*options, *operands], cwd=base, merged=merged)
    if THREADED:
        assert peak(mnt) > 1, "the command did not read ahead"
    assert got == (status, out, err)
    assert status == 255
    messages = out if merged else err
    for text in (b"xattr size: 12", b"Unknown id: 0x00000009", b"Failed to get NFSv4 ACL"):
        assert text in messages
    if only_silent and "-n" not in options:
        assert NAMED_USER in out


def test_names_from_a_service_that_keeps_its_connection(mixed):
    """The threads that render look names up where a name service's
    descriptor is: a directory-service client keeps the connection its
    first look-up opened, whichever thread made it."""
    base, _, names = mixed
    kept = os.environ["V4ACL_KEPT_CONNECTION_NSS"]
    env = {"LD_PRELOAD": f"{kept}:{names_env()['LD_PRELOAD']}"}
    # Fast reads start the batches; every name is looked up in them.
    operands = [f"l{k:03d}" for k in range(16)]
    operands += [f"m/mnt/{n}" for n in names if n.startswith("good")] * 12
    for options in ([], ["-j"]):
        got = run([*options, *operands], cwd=base, env=env)
        assert got == on_one_processor([*options, *operands], base, env=env)
        assert got[1].count(NAMED_USER) >= len(operands) // 3


def walk_paths(base):
    """Every regular file and directory beneath base in walk order, as
    paths that start with ".", links not followed."""
    order = []
    pending = [b"."]
    while pending:
        path = pending.pop()
        order.append(path)
        full = os.path.join(os.fsencode(base), path)
        if not os.path.isdir(full):
            continue
        children = []
        for name in sorted(os.listdir(full)):
            child = os.path.join(full, name)
            if os.path.islink(child) or not (os.path.isfile(child) or os.path.isdir(child)):
                continue
            children.append(path + b"/" + name)
        pending.extend(reversed(children))
    return order[1:]


@pytest.mark.parametrize("options", [[], ["-j"]])
def test_long_walk_prints_as_one_after_another(mixed, options):
    base, mnt, _ = mixed
    reference = on_one_processor(["-R", *options, "."], base, merged=True)
    peak(mnt)
    got = run(["-R", *options, "."], cwd=base, merged=True)
    if THREADED:
        assert peak(mnt) > 1, "the walk did not read ahead"
    assert got == reference
    status, out, _ = got
    assert status == 255
    # Every file is named, in walk order: a report or a message of its own.
    named = [m.group(1) or m.group(2) or m.group(3) for m in re.finditer(
        rb'^(?:# File: (\./.*)|getnfs4acl: (\./[^:\n]*): .*|\{.*"path": "(\./[^"]*)"\})$',
        out, re.M)]
    assert named == walk_paths(base)
    assert out.count(b"cannot read the ACL") >= LOCAL_FILES


def test_output_that_fails_while_reading_ahead(mixed):
    base, _, names = mixed
    local = [f"l{k:03d}" for k in range(LOCAL_FILES)]
    operands = local + [f"m/mnt/{n}" for n in names]
    # Reports the threads render, then a failure that only the main thread
    # reports, while the output fails part way.
    # The batches start after two fast reads; the failures come within the
    # first, after two reports, before the first write fails.
    rendered = local[:2] + [f"m/mnt/{n}" for n in names * 5 if n.startswith(SILENT)]
    rendered[4:4] = ["m/mnt/short7", "m/mnt/missing"] + local[2:10]
    with open("/dev/full", "wb") as full:
        for args, early in ((operands, False), (["-R", "."], False),
                            (rendered, True), (["-j", *rendered], True)):
            got = run(args, cwd=base, stdout=full)
            assert got == on_one_processor(args, base, stdout=full)
            assert got[0] == 1
            assert got[2].endswith(b"getnfs4acl: stdout: No space left on device\n")
            if early:
                assert b"xattr size: 12" in got[2]
    # A reader that has gone: the first write that reaches the pipe ends
    # the command, with what it said on stderr until then.
    for args in (rendered, ["-j", *rendered]):
        results = []
        for command in (run, on_one_processor):
            read_end, write_end = os.pipe()
            os.close(read_end)
            with os.fdopen(write_end, "wb") as closed:
                results.append(command(args, cwd=base, stdout=closed) if command is run
                               else command(args, base, stdout=closed))
        assert results[0] == results[1]
        assert results[0][0] == -signal.SIGPIPE
        assert b"xattr size: 12" in results[0][2]


@pytest.fixture(scope="module")
def wide(tmp_path_factory):
    """Fast reads that start the threads, then a mount with thousands of
    files beneath, whose reports the threads render, and failures of every
    kind among them: no attribute, values not valid or with a message, a
    path with a newline, a directory that uid 1000 cannot list."""
    base = tmp_path_factory.mktemp("wide")
    os.chmod(base, 0o755)
    for k in range(LOCAL_FILES):
        with open(base / f"l{k:03d}", "wb"):
            pass
    (base / "m").mkdir()
    os.chmod(base / "m", 0o755)
    with mounted(base / "m", "-o", "allow_other") as mnt:
        os.chmod(mnt, 0o755)
        for d in range(12):
            top = mnt / f"d{d:02d}"
            make(mnt, top.name, "dir")
            for k in range(250):
                kind = ("noattr" if k % 37 == 5 else "short" if k % 53 == 7 else
                        "unknown_id" if k % 71 == 9 else "link" if k % 97 == 3 else "good")
                make(top, f"f{k:03d}", kind, k)
        make(mnt / "d03", "new\nline", "good")
        make(mnt / "d03", "back\\slash\nnew", "good")
        make(mnt / "d05", "locked", "dir")
        make(mnt / "d05" / "locked", "hidden", "good")
        os.chmod(mnt / "d05" / "locked", 0o711)
        make(mnt / "d08", "sub", "dir")
        for k in range(40):
            make(mnt / "d08" / "sub", f"g{k:02d}", "good", k)
        yield base, mnt


def as_user(args, cwd, one_cpu=False, **kwargs):
    """The command run by uid 1000 (in cwd entered as root first), on all
    processors or confined to one, where it starts no thread."""
    command = [binary(), *args]
    if one_cpu:
        command = ["taskset", "-c", str(min(os.sched_getaffinity(0))), *command]
    merged = kwargs.pop("merged", False)
    proc = subprocess.run(command, cwd=cwd, env=command_env(), user=1000, group=100,
                          extra_groups=[], stdin=subprocess.DEVNULL,
                          stdout=kwargs.pop("stdout", subprocess.PIPE),
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


@pytest.mark.parametrize("options, merged, top", [
    ([], True, "."), ([], False, "./"), (["-j"], True, "."), (["-j"], False, "./"),
    (["-q", "-n"], True, "."), (["-v", "-i"], False, "."),
])
def test_reports_rendered_by_the_threads_print_as_one_after_another(wide, options, merged, top):
    base, mnt = wide
    reference = as_user(["-R", *options, top], base, one_cpu=True, merged=merged)
    peak(mnt)
    got = as_user(["-R", *options, top], base, merged=merged)
    if THREADED:
        assert peak(mnt) > 1, "the walk did not read ahead"
    assert got == reference
    status, out, err = got
    messages = out if merged else err
    assert status == 255
    # Half the good files name everyone@ (GOOD[0]).
    assert out.lower().count(b"everyone@") >= 12 * 100
    for text in (b"d05/locked: cannot read the directory: Permission denied",
                 b"has no NFSv4 ACL", b"xattr size: 12", b"Unknown id: 0x00000009"):
        assert text in messages
    if "-j" in options:
        assert b'd03/new\\nline"' in out
    elif "-q" not in options:
        assert b"d03/new\\nline: the text form cannot carry" in messages
        assert b"d03/back\\\\slash\\nnew: the text form cannot carry" in messages


def test_walk_rendered_by_the_threads_into_an_output_that_fails(wide):
    base, _ = wide
    with open("/dev/full", "wb") as full:
        for options in ([], ["-j"]):
            got = as_user(["-R", *options, "."], base, stdout=full)
            assert got == as_user(["-R", *options, "."], base, one_cpu=True, stdout=full)
            assert got[0] == 1
            assert got[2].endswith(b"getnfs4acl: stdout: No space left on device\n")
