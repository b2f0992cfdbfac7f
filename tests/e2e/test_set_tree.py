# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl -R and --propagate: walks by descriptors that never follow a
symbolic link, mixed trees, odd names, deep trees, protected directories."""

import os
import threading

from conftest import (AUTO_INHERIT, DENY, DIR_INHERIT, FILE_INHERIT,
                      FULL_SET, IDENTIFIER_GROUP, INHERIT_ONLY, INHERITED,
                      NO_PROPAGATE, PROTECTED, READ_DATA, TRIVIAL, WRITE_DATA,
                      EXECUTE, XATTR, everyone, group, named_group, owner,
                      user, value)

R, W, X = READ_DATA, WRITE_DATA, EXECUTE
G = IDENTIFIER_GROUP
FD = FILE_INHERIT | DIR_INHERIT
I = INHERITED
BASE = [owner(FULL_SET), group(R, flags=G), everyone(R)]


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


def test_recursive_on_a_mixed_tree(tree):
    tree.dir("d", value(0, BASE))
    tree.file("d/f", value(TRIVIAL, BASE))
    tree.dir("d/sub", value(0, BASE))
    tree.file("d/sub/g", value(0, BASE))
    tree.file("d/sub/odd\nname", value(0, BASE))
    tree.file("outside", value(0, BASE))
    tree.dir("outdir", value(0, BASE))
    tree.symlink("d/link", "../outside")
    tree.symlink("d/dirlink", "../outdir")
    os.mkfifo(tree.path("d/fifo"))
    untouched = {n: tree.snapshot(n) for n in ("outside", "outdir")}

    st, out, stderr = tree.set("-R", "-m", "group:developers:rwx:fd:allow,"
                               "everyone@:r:fdi:deny", "d")
    assert (st, out, stderr) == (0, b"", b"")
    on_dir = value(0, [named_group(1010, R | W | X, flags=FD),
                       everyone(R, DENY, flags=FD | INHERIT_ONLY), *BASE])
    # A file takes the entry without its inheritance flags and leaves the
    # inherit-only one out.
    on_file = value(0, [named_group(1010, R | W | X), *BASE])
    assert tree.raw("d") == tree.raw("d/sub") == on_dir
    for name in ("d/f", "d/sub/g", "d/sub/odd\nname"):
        assert tree.raw(name) == on_file, name
    assert {n: tree.snapshot(n) for n in ("outside", "outdir")} == untouched


def test_an_operand_is_not_beneath_anything(tree):
    # A file named on the command line fails like any explicit file.
    tree.file("f", value(0, BASE))
    st, _, stderr = tree.set("-R", "-m", "group:developers:rwx:fd:allow", "f")
    assert st == 1
    assert stderr == err("f: inheritance flags on a non-directory: "
                         "group:developers:rwx-----------:fd-----:allow")


def test_failures_beneath_are_reported_and_the_walk_goes_on(tree):
    tree.dir("d", value(0, BASE))
    tree.dir("d/a", value(0, BASE))
    tree.file("d/a/none")
    tree.file("d/a/z", value(0, BASE))
    tree.file("d/b", value(0, BASE))
    st, out, stderr = tree.set("-R", "-x", "everyone@:r::allow", "d")
    assert (st, out) == (1, b"")
    assert stderr == err("d/a/none: has no NFSv4 ACL")
    for name in ("d", "d/a", "d/a/z", "d/b"):
        assert tree.raw(name) == value(0, BASE[:2]), name
    assert tree.raw("d/a/none") is None


def test_deeper_than_a_thousand_levels(tree):
    depth = 1100
    # (directory descriptor, name of the next level in it), top down.
    chain = [(os.open(tree.path("."), os.O_RDONLY), "t")]
    try:
        for _ in range(depth + 1):
            fd, name = chain[-1]
            os.mkdir(name, dir_fd=fd)
            chain.append((os.open(name, os.O_RDONLY, dir_fd=fd), "d"))
        bottom = chain[-1][0]
        os.close(os.open("f", os.O_CREAT | os.O_WRONLY, 0o640, dir_fd=bottom))
        # Not kept open: a file unlinked while the file system still has it
        # open would stay behind under another name.
        leaf = f"/proc/self/fd/{bottom}/f"

        st, out, stderr = tree.set("-R", "-s", "owner@:rwx::allow,everyone@:r:i:allow", "t")
        assert (st, out, stderr) == (0, b"", b"")
        assert os.getxattr(bottom, XATTR) == value(0, [owner(R | W | X),
                                                       everyone(R, flags=INHERIT_ONLY)])
        assert os.getxattr(leaf, XATTR) == value(0, [owner(R | W | X)])

        st, out, stderr = tree.set("--propagate", "-s", "everyone@:r:fd:allow", "t")
        assert (st, stderr) == (0, b"")
        assert os.getxattr(bottom, XATTR) == value(0, [
            owner(R | W | X), everyone(R, flags=INHERIT_ONLY), everyone(R, flags=FD | I)])
        assert os.getxattr(leaf, XATTR) == value(0, [owner(R | W | X),
                                                     everyone(R, flags=I)])
    finally:
        # Taken down from the bottom: the tools that clean up old test
        # folders recurse, and 1,100 levels are too deep for them.
        if "f" in os.listdir(chain[-1][0]):
            os.unlink("f", dir_fd=chain[-1][0])
        for (parent, name), (child, _) in reversed(list(zip(chain, chain[1:]))):
            os.close(child)
            os.rmdir(name, dir_fd=parent)
        os.close(chain[0][0])


def test_a_link_swapped_in_during_the_walk_is_not_followed(tree):
    """A directory beneath keeps turning into a symbolic link to a directory
    outside the tree while -R runs: whatever the timing, nothing outside is
    changed."""
    tree.dir("d", value(0, BASE))
    tree.dir("outside", value(0, BASE))
    tree.file("outside/victim", value(0, BASE))
    untouched = {n: tree.snapshot(n) for n in ("outside", "outside/victim")}
    spare, swap = tree.path("d/spare"), tree.path("d/swap")
    os.mkdir(spare)
    os.setxattr(spare, XATTR, value(0, BASE))
    link = tree.path("d/link")
    os.symlink(b"../outside", link)
    stop = threading.Event()

    def flip():
        # swap is a directory, then the link, then the directory again.
        while not stop.is_set():
            os.rename(spare, swap)
            os.rename(swap, spare)
            os.rename(link, swap)
            os.rename(swap, link)

    flipper = threading.Thread(target=flip)
    flipper.start()
    try:
        for _ in range(150):
            st, _, stderr = tree.set("-R", "-m", "owner@:rwx::allow", "d")
            assert st in (0, 1)
            # A name that vanished in between is the only failure.
            for line in stderr.splitlines(keepends=True):
                assert line in [err(f"d/{n}: No such file or directory")
                                for n in ("swap", "spare", "link")]
    finally:
        stop.set()
        flipper.join()
    assert {n: tree.snapshot(n) for n in ("outside", "outside/victim")} == untouched


def test_propagate(tree):
    parent = [owner(FULL_SET), user(1000, R | W, flags=FD), everyone(R, flags=DIR_INHERIT),
              named_group(1011, X, flags=FILE_INHERIT | INHERIT_ONLY)]
    tree.dir("d", value(AUTO_INHERIT, parent))
    # Own entries around stale inherited ones.
    tree.file("d/own", value(TRIVIAL, [owner(R), user(1001, W, flags=I), group(R, flags=G),
                                       everyone(W, flags=I)]))
    tree.dir("d/sub", value(0, [owner(R)]))
    tree.file("d/sub/x", value(0, [user(1000, R, flags=I), owner(R)]))
    tree.dir("d/prot", value(PROTECTED, [owner(R)]))
    tree.file("d/prot/y", value(0, [owner(R)]))
    tree.file("d/none")
    untouched = {n: tree.snapshot(n) for n in ("d/prot", "d/prot/y")}

    st, out, stderr = tree.set("--propagate", "-m", "group:developers:rx:fd:allow", "d")
    assert (st, out, stderr) == (0, b"", b"")
    new_parent = [named_group(1010, R | X, flags=FD), *parent]
    assert tree.raw("d") == value(AUTO_INHERIT, new_parent)
    to_file = [named_group(1010, R | X, flags=I), user(1000, R | W, flags=I),
               named_group(1011, X, flags=I)]
    # The new inherited entries take the place of the first old one; the
    # trivial bit goes with the change.
    assert tree.raw("d/own") == value(0, [owner(R), *to_file, group(R, flags=G)])
    to_dir = [named_group(1010, R | X, flags=FD | I), user(1000, R | W, flags=FD | I),
              everyone(R, flags=DIR_INHERIT | I),
              # Meant for files: the directory only passes it on.
              named_group(1011, X, flags=FILE_INHERIT | INHERIT_ONLY | I)]
    assert tree.raw("d/sub") == value(0, [owner(R), *to_dir])
    # One level further down, from d/sub's new ACL.
    assert tree.raw("d/sub/x") == value(0, [named_group(1010, R | X, flags=I),
                                            user(1000, R | W, flags=I),
                                            named_group(1011, X, flags=I), owner(R)])
    assert tree.raw("d/none") == value(0, to_file)
    assert {n: tree.snapshot(n) for n in ("d/prot", "d/prot/y")} == untouched

    # Again: nothing changes, nothing is written.
    snaps = {n: tree.snapshot(n) for n in ("d", "d/own", "d/sub", "d/sub/x", "d/none")}
    assert tree.set("--propagate", "-R", "-m", "group:developers:rx:fd:allow", "d") == (0, b"", b"")
    assert {n: tree.snapshot(n) for n in snaps} == snaps

    # --propagate alone re-applies the operand's current ACL.
    os.unlink(tree.path("d/none"))
    del snaps["d/none"]
    tree.set_acl("d", value(0, [owner(FULL_SET), everyone(W, flags=NO_PROPAGATE | DIR_INHERIT)]))
    st, test_out, stderr = tree.set("--test", "--propagate", "d")
    assert (st, stderr) == (0, b"")
    assert {n: tree.snapshot(n) for n in snaps if n != "d"} == {
        n: snaps[n] for n in snaps if n != "d"}
    assert tree.set("--propagate", "d") == (0, b"", b"")
    assert tree.raw("d/sub") == value(0, [owner(R), everyone(W, flags=I)])
    assert tree.raw("d/sub/x") == value(0, [owner(R)])
    assert tree.raw("d/own") == value(0, [owner(R), group(R, flags=G)])
    # The --test report was what getnfs4acl prints now, file by file (in
    # the order of the walk); protected d/prot is not in it.
    assert blocks(test_out) == blocks(tree.run("d", "d/own", "d/sub", "d/sub/x")[1])
    assert test_out.startswith(b"# File: d\n")


def blocks(report):
    return sorted(b"# File: " + b for b in report.split(b"# File: ")[1:])


def test_propagate_failures(tree):
    tree.dir("d", value(0, [owner(FULL_SET)]))
    # Only inherited entries, and the parent passes nothing on.
    tree.file("d/only", value(0, [everyone(R, flags=I)]))
    tree.file("d/bad", b"\x00\x00\x00\x00\x00\x00\x00\x02" + b"\x00" * 20)
    tree.dir("d/s", value(0, [everyone(R, flags=I | FD)]))
    tree.file("d/s/z", value(0, [owner(R), everyone(R, flags=I)]))
    snaps = {n: tree.snapshot(n) for n in ("d/only", "d/bad", "d/s", "d/s/z")}
    st, out, stderr = tree.set("--propagate", "d")
    assert (st, out) == (1, b"")
    # Listing order is the file system's; each failure is named.
    assert sorted(stderr.splitlines(keepends=True)) == sorted([
        err("d/only: the ACL would have no entries left"),
        err("d/bad: the stored ACL is not valid"),
        err("d/s: the ACL would have no entries left"),
        err("d/s: not propagated beneath, as its own ACL was not changed")])
    # What is beneath a directory that failed stays as it was.
    assert {n: tree.snapshot(n) for n in snaps} == snaps
