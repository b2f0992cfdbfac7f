# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl --restore against trees and reports that are no longer what
the backup saw: symbolic links in the way of a report's paths (placed
before the restore or during it), --root onto a copy of the tree, JSON in
any layout, reports that hold what no report holds, one file named two
ways, and a block that getnfs4acl prints but that cannot be stored."""

import json
import os
import subprocess
import threading
import time

import pytest

from conftest import (FULL_SET, READ_DATA, WRITE_DATA, command_env, everyone,
                      mounted, owner, run, user, value)

R, W = READ_DATA, WRITE_DATA
# What the tree holds when the report is made, and what it holds later.
SAVED = [value(0, [owner(FULL_SET), everyone(R)]),
         value(0, [owner(R | W)]),
         value(0, [everyone(FULL_SET)]),
         value(0, [owner(W), everyone(R)])]
LATER = value(0, [owner(R)])


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


def report(tree, form, *paths, cwd=None):
    """getnfs4acl's report of paths (text -n, or -j), run in cwd (the
    tree's root by default)."""
    args = ["-n" if form == "text" else "-j", "--", *paths]
    st, out, stderr = run(args, cwd=cwd or tree.root)
    assert (st, stderr) == (0, b"")
    return out


def restore(tree, text, *options, cwd=None, preload=()):
    """setnfs4acl --restore of text, run in cwd."""
    return run([*options, "--restore=-"], cwd=cwd or tree.root,
               program=os.environ["SETNFS4ACL"], stdin=text, preload=preload)


@pytest.mark.parametrize("form", ["text", "json"])
def test_a_link_in_a_path_fails_that_file_alone(tree, form):
    tree.dir("share")
    tree.dir("share/sub")
    tree.dir("outside")
    names = ["a", "latest", "sub/b", "old", "z"]
    for name, v in zip(names, SAVED + [SAVED[0]]):
        tree.file("share/" + name, v)
    tree.file("outside/b", LATER)
    share = tree.path("share")
    text = report(tree, form, *names, cwd=share)
    for name in names:
        tree.set_acl("share/" + name, LATER)
    # A link to a file of the tree, a directory swapped for a link to one
    # outside it, a dangling link.
    os.unlink(tree.path("share/latest"))
    tree.symlink("share/latest", "a")
    os.rename(tree.path("share/sub"), tree.path("share/sub.old"))
    tree.symlink("share/sub", "../outside")
    os.unlink(tree.path("share/old"))
    tree.symlink("share/old", "nowhere")
    outside = tree.snapshot("outside/b")
    st, out, stderr = restore(tree, text, cwd=share)
    assert (st, out) == (1, b"")
    assert stderr == (err("latest: a symbolic link is in the way")
                      + err("sub/b: a symbolic link is in the way")
                      + err("old: a symbolic link is in the way"))
    assert (tree.raw("share/a"), tree.raw("share/z")) == (SAVED[0], SAVED[0])
    assert tree.snapshot("outside/b") == outside
    assert tree.raw("share/sub.old/b") == LATER
    assert not os.path.exists(tree.path("share/nowhere"))


def test_nothing_is_written_outside_while_a_directory_is_swapped(tree):
    """A directory of the share and a link to a directory outside it trade
    places over and over while restores run; the files outside keep their
    values and change times."""
    tree.dir("share")
    tree.dir("share/d")
    tree.dir("outside")
    names = [f"f{i:02d}" for i in range(80)]
    for i, n in enumerate(names):
        tree.file("share/d/" + n, SAVED[i % len(SAVED)])
        tree.file("outside/" + n, LATER)
    share = tree.path("share")
    text = report(tree, "json", *["d/" + n for n in names], cwd=share)
    outside = [tree.snapshot("outside/" + n) for n in names]
    d, real, link = (os.path.join(share, x) for x in (b"d", b"d.real", b"d.link"))
    os.symlink(b"../outside", link)
    stop = threading.Event()

    def swap():
        while not stop.is_set():
            os.rename(d, real)
            os.rename(link, d)
            time.sleep(0.0005)
            os.rename(d, link)
            os.rename(real, d)

    swapper = threading.Thread(target=swap)
    swapper.start()
    met_link = False
    try:
        for _ in range(15):
            st, out, stderr = restore(tree, text, cwd=share)
            assert out == b""
            for line in stderr.splitlines():
                assert line.endswith((b": a symbolic link is in the way",
                                      b": No such file or directory")), line
            assert (st == 0) == (stderr == b"")
            met_link = met_link or b"symbolic link" in stderr
    finally:
        stop.set()
        swapper.join()
    assert [tree.snapshot("outside/" + n) for n in names] == outside
    assert met_link
    # Once the tree stands still, the restore is whole.
    for n in names:
        tree.set_acl("share/d/" + n, LATER)
    assert restore(tree, text, cwd=share) == (0, b"", b"")
    assert [tree.raw("share/d/" + n) for n in names] == \
        [SAVED[i % len(SAVED)] for i in range(len(names))]


@pytest.mark.parametrize("form", ["text", "json"])
def test_root_restores_onto_a_copy(tree, form):
    for top in ("orig", "copy"):
        tree.dir(top)
        tree.dir(top + "/d")
        tree.dir(top + "/d/e")
    tree.dir("outside")
    names = ["a", "d/b", "d/e/c"]
    for name, v in zip(names, SAVED):
        tree.file("orig/" + name, v)
        tree.file("copy/" + name, LATER)
    tree.file("outside/x", LATER)
    tree.symlink("via", "copy")
    text = report(tree, form, *names, cwd=tree.path("orig"))
    # The same report with absolute paths, and with paths that climb out.
    if form == "text":
        absolute = text.replace(b"# File: ", b"# File: /").replace(b"File: /d/b", b"File: ///d/b")
    else:
        absolute = text.replace(b'"path": "', b'"path": "/')
    climbing = report(tree, form, "../outside/x", "d/../../outside/x", cwd=tree.path("orig"))
    for name in names:
        tree.set_acl("orig/" + name, LATER)
    orig = [tree.snapshot("orig/" + n) for n in names]
    outside = tree.snapshot("outside/x")

    for root, rep in (("copy", text), ("via", absolute), (tree.path("copy").decode(), text)):
        for name in names:
            tree.set_acl("copy/" + name, LATER)
        assert restore(tree, rep, "--root=" + root) == (0, b"", b""), root
        assert [tree.raw("copy/" + n) for n in names] == SAVED[:3]
    assert [tree.snapshot("orig/" + n) for n in names] == orig

    st, out, stderr = restore(tree, climbing + text, "--root=copy")
    assert (st, out) == (1, b"")
    assert stderr == (err("../outside/x: leads out of copy")
                      + err("d/../../outside/x: leads out of copy"))
    assert tree.snapshot("outside/x") == outside

    # Beneath the root, links are as much in the way as anywhere.
    os.rename(tree.path("copy/d"), tree.path("copy/d.old"))
    tree.symlink("copy/d", "d.old")
    st, out, stderr = restore(tree, text, "--root=via")
    assert (st, out) == (1, b"")
    assert stderr == (err("d/b: a symbolic link is in the way")
                      + err("d/e/c: a symbolic link is in the way"))


@pytest.mark.parametrize("form", ["text", "json"])
def test_root_holds_while_the_kernel_stays_busy(tree, form):
    # The kernel answers openat2 beneath a root with EAGAIN while renames
    # or mounts elsewhere go on; a busy server must not fail the restore,
    # nor let a path out of the root.
    tree.dir("orig")
    tree.dir("orig/d")
    tree.dir("copy")
    tree.dir("copy/d")
    tree.dir("outside")
    for top in ("orig", "copy"):
        tree.file(top + "/a", SAVED[0] if top == "orig" else LATER)
        tree.file(top + "/d/b", SAVED[1] if top == "orig" else LATER)
    tree.file("outside/x", LATER)
    tree.symlink("copy/l", "../outside")
    text = report(tree, form, "a", "d/b", cwd=tree.path("orig"))
    out_of_root = report(tree, form, "../outside/x", cwd=tree.path("orig"))
    through_link = text.replace(b"d/b", b"l/x")
    outside = tree.snapshot("outside/x")
    busy = [os.environ["V4ACL_BUSY_OPENAT2"]]

    assert restore(tree, text, "--root=copy", preload=busy) == (0, b"", b"")
    assert [tree.raw("copy/a"), tree.raw("copy/d/b")] == SAVED[:2]
    st, out, stderr = restore(tree, out_of_root + through_link,
                              "--root=copy", preload=busy)
    assert (st, out) == (1, b"")
    assert stderr == (err("../outside/x: leads out of copy")
                      + err("l/x: a symbolic link is in the way"))
    assert tree.snapshot("outside/x") == outside


def test_root_errors(tree):
    tree.file("f", LATER)
    text = report(tree, "text", "f")
    assert restore(tree, text, "--root=missing") == (
        1, b"", err("missing: No such file or directory"))
    assert restore(tree, text, "--root=f") == (1, b"", err("f: Not a directory"))
    st, out, stderr = tree.set("--root=.", "-b", "f")
    assert (st, out) == (1, b"")
    assert stderr.startswith(err("--root goes only with --restore") + b"usage: ")
    assert tree.raw("f") == LATER


def pretty(js, **options):
    return b"".join(json.dumps(json.loads(line), **options).encode() + b"\n"
                    for line in js.splitlines())


@pytest.mark.parametrize("layout", ["jq .", "ASCII, indent 7, CR LF",
                                    "several on a line", "back to back"])
def test_json_reports_in_any_layout(tree, layout):
    names = ["a", "b c", "d\u00e9", "new\nline"]
    for name, v in zip(names, SAVED):
        tree.file(name, v)
    js = report(tree, "json", *names)
    docs = js.splitlines()
    text = {
        "jq .": pretty(js, indent=2, ensure_ascii=False),
        "ASCII, indent 7, CR LF": pretty(js, indent=7).replace(b"\n", b"\r\n"),
        "several on a line": b" ".join(docs[:3]) + b"\n\t" + docs[3] + b"\n",
        "back to back": b"".join(docs),
    }[layout]
    for name in names:
        tree.set_acl(name, LATER)
    assert restore(tree, text) == (0, b"", b"")
    assert [tree.raw(n) for n in names] == SAVED


def test_reports_that_hold_what_no_report_holds(tree):
    tree.file("a", LATER)
    text = report(tree, "text", "a")
    snap = tree.snapshot("a")
    block = text.replace(b"# File: a", b"# File: a\0zzz")
    huge = b"# File: " + b"x" * (4 << 20) + b"\n" + text.split(b"\n", 1)[1]
    long_name = text + b"  user:" + b"n" * 300 + b":r::allow\n"
    cases = [
        (block, err("standard input: line 1: a NUL byte, which no report holds")),
        (huge, err("standard input: line 1: longer than any line of a report (4104 bytes)")),
        (long_name, err('standard input: line 8: entry "user:' + "n" * 95 + '...": name field:'
                        ' no user is named "' + "n" * 100 + '..."')),
    ]
    for rep, msg in cases:
        assert restore(tree, rep) == (1, b"", msg)
        assert tree.snapshot("a") == snap
    # Reading stops at the first line past any valid one.
    assert tree.set("--restore=/dev/zero") == (
        1, b"", err("/dev/zero: line 1: a NUL byte, which no report holds"))


def blocks(text):
    """The blocks of a text report, each with its "# File:" line."""
    return [b"# File: " + b for b in text.split(b"# File: ")[1:]]


def test_one_file_named_two_ways_ends_with_the_later_block(tree):
    """In a report long enough to be restored in threads, blocks that name
    one file by two spellings of its path, or by two hard links, apply in
    report order, however the files are shared out (a pair of them
    straddles the first 256 blocks, which are opened together); messages
    come in report order."""
    n = 150
    for i in range(n):
        tree.file(f"f{i}", SAVED[0])
        if i % 2:
            os.link(tree.path(f"f{i}"), tree.path(f"h{i}"))
    first, later = SAVED[1], SAVED[2]
    for i in range(n):
        tree.set_acl(f"f{i}", first)
    earlier = blocks(report(tree, "text", *[f"f{i}" for i in range(n)]))
    for i in range(n):
        tree.set_acl(f"f{i}", later)
    again = blocks(report(tree, "text", *[f"./f{i}" if i % 2 == 0 else f"h{i}"
                                          for i in range(n)]))
    gone = blocks(report(tree, "text", "f0"))[0].replace(b"File: f0", b"File: gone")
    text = (gone.replace(b"gone", b"gone1") + b"".join(e + a for e, a in zip(earlier, again))
            + gone.replace(b"gone", b"gone2"))
    assert text.count(b"# File: ") > 256
    for i in range(n):
        tree.set_acl(f"f{i}", SAVED[3])
    st, out, stderr = restore(tree, text)
    assert (st, out) == (1, b"")
    assert stderr == (err("gone1: No such file or directory")
                      + err("gone2: No such file or directory"))
    assert [tree.raw(f"f{i}") for i in range(n)] == [later] * n


def test_few_descriptors_share_out_a_long_report(tree):
    """Under a descriptor limit of 64 a thread holds 16 files of a window:
    600 blocks take many windows, and a file's two blocks (two spellings,
    or two hard links) are mostly opened by different threads; each file
    still ends with its later block, no open runs out of descriptors, and
    -v tells every block's change in report order."""
    n = 300
    for i in range(n):
        tree.file(f"f{i}", SAVED[1])
        if i % 2:
            os.link(tree.path(f"f{i}"), tree.path(f"h{i}"))
    earlier = blocks(report(tree, "text", *[f"f{i}" for i in range(n)]))
    for i in range(n):
        tree.set_acl(f"f{i}", SAVED[2])
    names = [f"./f{i}" if i % 2 == 0 else f"h{i}" for i in range(n)]
    again = blocks(report(tree, "text", *names))
    for i in range(n):
        tree.set_acl(f"f{i}", SAVED[3])
    st, out, stderr = run(["-c", 'ulimit -n 64 && exec "$0" "$@"',
                           os.environ["SETNFS4ACL"], "-v", "--restore=-"],
                          cwd=tree.root, program="/bin/sh",
                          stdin=b"".join(e + a for e, a in zip(earlier, again)))
    assert (st, stderr) == (0, b"")
    assert out.decode().splitlines() == [
        line for i in range(n) for line in
        (f"f{i}: 2 entries -> 1 entry", f"{names[i]}: 1 entry -> 1 entry")]
    assert [tree.raw(f"f{i}") for i in range(n)] == [SAVED[2]] * n


def test_files_opened_as_paths_in_threads(tmp_path):
    """A file that its owner may not read (mode 0) is opened as a path and
    written through the opening thread's descriptor: among enough files
    for the restore threads, each gets its own block's value and no other
    file is touched."""
    os.chmod(tmp_path, 0o755)
    n = 100
    names = [f"f{i:03d}" for i in range(n)]
    with mounted(tmp_path, "-o", "allow_other") as mnt:
        os.chmod(mnt, 0o777)
        for i, name in enumerate(names):
            (mnt / name).write_bytes(b"")
            os.setxattr(mnt / name, "system.nfs4_acl_xdr", SAVED[i % 3])
            os.chown(mnt / name, 1000, 100)
        st, text, stderr = run(["-n", *names], cwd=mnt)
        assert (st, stderr) == (0, b"")
        for i, name in enumerate(names):
            os.setxattr(mnt / name, "system.nfs4_acl_xdr", LATER)
            if i % 5 == 0:
                os.chmod(mnt / name, 0)
        proc = subprocess.run([os.environ["SETNFS4ACL"], "--restore=-"], cwd=mnt,
                              input=text, env=command_env(), user=1000, group=100,
                              extra_groups=[], capture_output=True, timeout=300)
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"", b"")
        assert [os.getxattr(mnt / name, "system.nfs4_acl_xdr") for name in names] == \
            [SAVED[i % 3] for i in range(n)]


@pytest.mark.parametrize("form", ["text", "json"])
def test_a_block_with_id_minus_one_fails_alone(tree, form):
    # 4294967295 is no one's id: getnfs4acl prints it as -1, and the
    # library cannot store it.
    tree.file("a", SAVED[0])
    tree.file("m", value(0, [owner(FULL_SET), user(4294967295, R)]))
    tree.file("b", SAVED[1])
    text = report(tree, form, "a", "m", "b")
    assert (b"user:-1:" if form == "text" else b'"id": -1, "perms"') in text
    line = 2 if form == "json" else \
        text.splitlines().index(next(x for x in text.splitlines() if b"user:-1:" in x)) + 1
    tree.set_acl("a", LATER)
    tree.set_acl("b", LATER)
    snap = tree.snapshot("m")
    st, out, stderr = restore(tree, text)
    assert (st, out) == (1, b"")
    assert stderr == err(f"m: line {line} of standard input: id -1 names no user or group")
    assert (tree.raw("a"), tree.raw("b")) == (SAVED[0], SAVED[1])
    assert tree.snapshot("m") == snap
