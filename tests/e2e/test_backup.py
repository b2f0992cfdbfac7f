# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl --backup: the old value of every file that changes, appended
as getnfs4acl -j prints it and synced before the change, so that --restore
undoes the run; a backup that cannot be written stops the run.  Also the
tree rules: plain -R walks on beneath a directory whose change failed,
--propagate names the subtree it leaves alone."""

import json
import os
import random
import resource
import signal
import subprocess
import time

import pytest

from conftest import (AUTO_INHERIT, DIR_INHERIT, EXECUTE, FILE_INHERIT,
                      FULL_SET, IDENTIFIER_GROUP, INHERIT_ONLY, INHERITED,
                      PROTECTED, READ_DATA, TRIVIAL, WRITE_DATA, XATTR,
                      command_env, everyone, group, named_group, owner, run,
                      user, value)

R, W, X = READ_DATA, WRITE_DATA, EXECUTE
G = IDENTIFIER_GROUP
FD = FILE_INHERIT | DIR_INHERIT
BASE = [owner(FULL_SET), group(R, flags=G), everyone(R)]
NOT_PROPAGATED = "not propagated beneath, as its own ACL was not changed"


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


def backup_lines(tree, name="backup.json"):
    with open(tree.path(name), "rb") as f:
        data = f.read()
    assert data == b"" or data.endswith(b"\n")
    return data.splitlines()


def backed_up_paths(tree, name="backup.json"):
    return [json.loads(line)["path"] for line in backup_lines(tree, name)]


def mixed_tree(tree):
    """A tree of directories and files with named, inheritable, audit and
    flagged entries, names with blanks, a newline and non-ASCII letters, a
    protected directory, a link and a FIFO; its files and directories."""
    tree.dir("d", value(AUTO_INHERIT, [user(1000, R | W, flags=FD),
                                       named_group(1010, X, flags=FILE_INHERIT | INHERIT_ONLY),
                                       *BASE]))
    tree.file("d/plain", value(TRIVIAL, BASE))
    tree.file("d/with blank", value(0, [user(1002, W, flags=INHERITED), *BASE]))
    tree.file("d/new\nline", value(PROTECTED, [owner(R), everyone(R)]))
    tree.dir("d/sub", value(0, [owner(FULL_SET, flags=FD), everyone(R, flags=DIR_INHERIT)]))
    tree.file("d/sub/é", value(0, [user(4294967294, R), *BASE]))
    tree.dir("d/sub/deeper", value(0, BASE))
    tree.file("d/sub/deeper/f", value(0, [owner(R), everyone(W, 1)]))
    tree.dir("d/prot", value(PROTECTED, [owner(FULL_SET, flags=FD)]))
    tree.file("d/prot/inside", value(0, BASE))
    tree.file("outside", value(0, BASE))
    tree.symlink("d/link", "../outside")
    os.mkfifo(tree.path("d/fifo"))
    return ["d", "d/plain", "d/with blank", "d/new\nline", "d/sub", "d/sub/é",
            "d/sub/deeper", "d/sub/deeper/f", "d/prot", "d/prot/inside"]


# Each run changes some files of the mixed tree and leaves others as they
# were (already holding what the run gives, protected, or failing).
RUNS = {
    "modify": ["-R", "-m", "user:alice:rw::allow"],
    # Fails where there is no such entry, and walks on.
    "remove": ["-R", "-x", "everyone@:r::allow"],
    "set": ["-R", "-s", "owner@:rwx::allow,everyone@:r::allow"],
    "strip": ["-R", "-b"],
    "acl-flags": ["-R", "--acl-flags=protected"],
    "modify-propagate": ["--propagate", "-m", "group:developers:rx:fd:allow"],
    "propagate": ["--propagate"],
}


@pytest.mark.parametrize("args", RUNS.values(), ids=RUNS.keys())
def test_restore_of_the_backup_undoes_the_run(tree, args):
    paths = mixed_tree(tree)
    before = {p: tree.raw(p) for p in [*paths, "outside"]}
    # What getnfs4acl -j prints for each file now: the lines to expect.
    st, report, stderr = tree.run("-j", *paths)
    assert (st, stderr) == (0, b"")
    expected = {json.loads(line)["path"]: line for line in report.splitlines()}

    st, out, stderr = tree.set("--backup=backup.json", *args, "d")
    failed = [line for line in stderr.splitlines()
              if not line.endswith((b"no entry matches everyone@:r-------------:-------:allow",
                                    b"the ACL would have no entries left"))]
    assert (st, out, failed) == (1 if stderr else 0, b"", [])
    changed = [p for p in paths if tree.raw(p) != before[p]]
    assert len(changed) >= 3
    # Exactly the changed files, each once, with getnfs4acl's line.
    lines = backup_lines(tree)
    assert sorted(backed_up_paths(tree)) == sorted(changed)
    assert lines == [expected[json.loads(line)["path"]] for line in lines]
    assert os.stat(tree.path("backup.json")).st_mode & 0o777 == 0o600

    st, out, stderr = tree.set("--restore=backup.json")
    assert (st, out, stderr) == (0, b"", b"")
    assert {p: tree.raw(p) for p in before} == before


def test_appends_and_leaves_unchanged_files_out(tree):
    tree.file("a", value(0, BASE))
    tree.file("b", value(0, [user(1000, R), *BASE]))
    with open(tree.path("backup.json"), "wb") as f:
        f.write(b"kept\n")
    os.chmod(tree.path("backup.json"), 0o640)
    snap = tree.snapshot("b")
    assert tree.set("--backup=backup.json", "-m", "user:alice:r::allow", "a", "b") \
        == (0, b"", b"")
    assert tree.snapshot("b") == snap
    lines = backup_lines(tree)
    assert lines[0] == b"kept" and [json.loads(x)["path"] for x in lines[1:]] == ["a"]
    # An existing file keeps its mode.
    assert os.stat(tree.path("backup.json")).st_mode & 0o777 == 0o640
    # Nothing to change: nothing appended.
    assert tree.set("--backup=backup.json", "-m", "user:alice:r::allow", "a", "b") \
        == (0, b"", b"")
    assert len(backup_lines(tree)) == 2


def test_a_file_without_a_value_is_recorded_with_the_trivial_acl_of_its_mode(tree):
    # A report cannot say "no value"; the trivial ACL of the mode gives
    # back what the mode gave, as -b would store it.
    tree.file("none", mode=0o640)
    tree.file("twin", value(0, BASE), mode=0o640)
    tree.dir("dir")
    assert tree.set("-b", "twin") == (0, b"", b"")
    assert tree.set("--backup=backup.json", "-s", "everyone@:r::allow", "none", "dir") \
        == (0, b"", b"")
    docs = [json.loads(line) for line in backup_lines(tree)]
    assert [(d["path"], d["trivial"]) for d in docs] == [("none", True), ("dir", True)]
    assert tree.set("--restore=backup.json") == (0, b"", b"")
    assert tree.raw("none") == tree.raw("twin")
    assert tree.set("--test", "-b", "dir")[1] == tree.run("dir")[1]


@pytest.mark.parametrize("stored, reason", [
    (b"\x00\x00\x00\x00\x00\x00\x00\x02" + b"\x00" * 20, "the stored ACL is not valid"),
    (value(0, [user(4294967295, R), *BASE]), "it names id 4294967295, which no report gives back"),
    # A flag bit and an entry flag that no report shows.
    (value(0x100, BASE), "no report gives it back as stored"),
    (value(0, [owner(R, flags=0x200)]), "no report gives it back as stored"),
], ids=["invalid", "id-1", "flag-bit", "entry-bit"])
def test_a_value_no_line_gives_back_is_left_unchanged(tree, stored, reason):
    tree.file("odd", stored)
    tree.file("fine", value(0, BASE))
    snap = tree.snapshot("odd")
    st, out, stderr = tree.set("--backup=backup.json", "-s", "everyone@:rw::allow", "odd", "fine")
    assert (st, out) == (1, b"")
    assert stderr == err(f"odd: not changed: its ACL cannot be backed up: {reason}")
    assert tree.snapshot("odd") == snap
    assert tree.raw("fine") == value(0, [everyone(R | W)])
    assert backed_up_paths(tree) == ["fine"]


def test_a_path_json_cannot_hold_is_left_unchanged(tree):
    name = b"bad\xff"
    tree.file(name, value(0, BASE))
    snap = tree.snapshot(name)
    st, out, stderr = tree.set("--backup=backup.json", "-R", "-b", ".")
    assert (st, out) == (1, b"")
    assert stderr == (b"setnfs4acl: ./bad\xff: not changed: its ACL cannot be backed up: "
                      b"its path is not valid UTF-8, which a JSON report cannot hold\n")
    assert tree.snapshot(name) == snap


def test_dev_full_changes_nothing(tree):
    tree.dir("d", value(0, BASE))
    tree.file("d/f", value(0, BASE))
    tree.file("g", value(0, BASE))
    snaps = {n: tree.snapshot(n) for n in ("d", "d/f", "g")}
    st, out, stderr = tree.set("--backup=/dev/full", "-R", "-m", "user:alice:r::allow", "d", "g")
    assert (st, out) == (1, b"")
    assert stderr == err("d: not changed: cannot write the backup /dev/full: "
                         "No space left on device; no further file is changed")
    assert {n: tree.snapshot(n) for n in snaps} == snaps


def test_a_backup_that_cannot_be_opened_changes_nothing(tree):
    tree.file("f", value(0, BASE))
    snap = tree.snapshot("f")
    for backup, why in (("missing/b.json", "No such file or directory"),
                        (".", "Is a directory")):
        st, out, stderr = tree.set(f"--backup={backup}", "-b", "f")
        assert (st, out, stderr) == (1, b"", err(f"{backup}: cannot open the backup: {why}"))
    assert tree.snapshot("f") == snap


@pytest.mark.parametrize("args, message", [
    (["--test", "-b", "f"], "--test changes nothing to back up"),
    (["--restore=r"], "--restore takes no --backup"),
])
def test_usage_errors(tree, args, message):
    tree.file("f", value(0, BASE))
    tree.file("r")
    st, out, stderr = tree.set("--backup=backup.json", *args)
    assert (st, out) == (1, b"")
    assert stderr.startswith(err(message) + b"usage: setnfs4acl ")
    assert not os.path.exists(tree.path("backup.json"))


def test_a_backup_that_fills_up_part_way_stops_the_run(tree):
    names = [f"f{i}" for i in range(6)]
    for n in names:
        tree.file(n, value(0, [user(1000 + i, R) for i in range(3)]))
    snaps = {n: tree.snapshot(n) for n in names}
    lines = tree.run("-j", *names)[1].splitlines(keepends=True)
    # Room for three lines and half of the fourth.
    limit = sum(map(len, lines[:3])) + len(lines[3]) // 2

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    proc = subprocess.run([os.environ["SETNFS4ACL"], "--backup=backup.json", "-b", *names],
                          cwd=tree.root, env=command_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, preexec_fn=limited, timeout=300)
    assert (proc.returncode, proc.stdout) == (1, b"")
    assert proc.stderr == err("f3: not changed: cannot write the backup backup.json: "
                              "File too large; no further file is changed")
    # The cut line is taken back: the backup is a report that reads.
    assert backup_lines(tree) == [line.rstrip(b"\n") for line in lines[:3]]
    assert all(tree.snapshot(n) != snaps[n] for n in names[:3])
    assert {n: tree.snapshot(n) for n in names[3:]} == {n: snaps[n] for n in names[3:]}
    assert tree.set("--restore=backup.json") == (0, b"", b"")
    assert {n: tree.raw(n) for n in names} == {n: snaps[n][0] for n in names}


def test_killed_runs_changed_only_what_the_backup_holds(tree):
    tree.dir("t", value(0, BASE))
    paths = ["t"]
    for i in range(4):
        tree.dir(f"t/d{i}", value(0, BASE))
        paths.append(f"t/d{i}")
        for j in range(100):
            paths.append(tree.file(f"t/d{i}/f{j:03d}", value(0, [user(j, R), *BASE])))
    original = {p: tree.raw(p) for p in paths}
    program = os.environ["SETNFS4ACL"]
    start = time.monotonic()
    assert tree.set("--backup=whole.json", "-R", "-m", "everyone@:rw::allow", "t")[0] == 0
    full = time.monotonic() - start
    assert tree.set("--restore=whole.json") == (0, b"", b"")

    rng = random.Random(1612)
    interrupted = 0
    for i in range(3):
        name = f"killed{i}.json"
        proc = subprocess.Popen([program, f"--backup={name}", "-R", "-m", "everyone@:rw::allow", "t"],
                                cwd=tree.root, env=command_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.1, 0.8) * full)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        # A kill in the middle of a line's write may leave it cut short; its
        # file was not changed, and the manual says to remove it first.
        with open(tree.path(name), "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            with open(tree.path(name), "wb") as f:
                f.write(data[:data.rfind(b"\n") + 1])
        changed = {p for p in paths if tree.raw(p) != original[p]}
        held = set(backed_up_paths(tree, name))
        assert changed <= held and len(held - changed) <= 1
        interrupted += 0 < len(changed) < len(paths)
        if held:
            assert tree.set(f"--restore={name}") == (0, b"", b"")
        assert {p: tree.raw(p) for p in paths} == original
    assert interrupted > 0


# --- the tree rules ------------------------------------------------------

def test_plain_recursive_walks_beneath_a_directory_whose_change_failed(tree):
    # The directories lack the entry that the files hold.
    tree.dir("d", value(0, BASE[:2]))
    tree.file("d/f", value(0, BASE))
    tree.dir("d/sub", value(0, BASE[:2]))
    tree.file("d/sub/g", value(0, BASE))
    tree.dir("d/sub/deeper", value(0, BASE))
    tree.file("d/sub/deeper/h", value(0, BASE))
    st, out, stderr = tree.set("-R", "-x", "everyone@:r::allow", "d")
    assert (st, out) == (1, b"")
    no_match = "no entry matches everyone@:r-------------:-------:allow"
    assert stderr == err(f"d: {no_match}") + err(f"d/sub: {no_match}")
    for name in ("d", "d/f", "d/sub", "d/sub/g", "d/sub/deeper", "d/sub/deeper/h"):
        assert tree.raw(name) == value(0, BASE[:2]), name


def test_propagate_names_the_subtree_it_leaves_alone(tree):
    tree.dir("d", value(0, [owner(FULL_SET), everyone(R, flags=FD)]))
    tree.dir("d/bad", b"\x00\x00\x00\x00\x00\x00\x00\x02" + b"\x00" * 20)
    tree.file("d/bad/x", value(0, [owner(R)]))
    tree.dir("d/prot", value(PROTECTED, [owner(R)]))
    tree.file("d/prot/y", value(0, [owner(R)]))
    tree.file("d/badfile", b"\x00\x00\x00\x00\x00\x00\x00\x02" + b"\x00" * 20)
    tree.file("d/ok", value(0, [owner(R)]))
    snaps = {n: tree.snapshot(n) for n in ("d/bad", "d/bad/x", "d/prot", "d/prot/y", "d/badfile")}
    st, out, stderr = tree.set("--propagate", "d")
    assert (st, out) == (1, b"")
    # A protected directory is left alone without a word; a file has
    # nothing beneath.
    assert sorted(stderr.splitlines(keepends=True)) == sorted([
        err("d/bad: the stored ACL is not valid"),
        err(f"d/bad: {NOT_PROPAGATED}"),
        err("d/badfile: the stored ACL is not valid")])
    assert {n: tree.snapshot(n) for n in snaps} == snaps
    assert tree.raw("d/ok") == value(0, [owner(R), everyone(R, flags=INHERITED)])

    # The operand itself.
    st, out, stderr = tree.set("--propagate", "-x", "user:alice:r::allow", "d")
    assert (st, out) == (1, b"")
    assert stderr == (err("d: no entry matches user:alice:r-------------:-------:allow")
                      + err(f"d: {NOT_PROPAGATED}"))
