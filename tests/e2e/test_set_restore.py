# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl --restore: getnfs4acl's reports (text and -j) read back, round
trips byte for byte, and reports refused whole."""

import os
import random
import subprocess
import sys

import pytest

from conftest import (ALARM, ALLOW, AUDIT, DENY, DIR_INHERIT, FILE_INHERIT,
                      FULL_SET, IDENTIFIER_GROUP, INHERIT_ONLY, INHERITED,
                      NO_PROPAGATE, PROTECTED, READ_DATA, TRIVIAL, XATTR,
                      everyone, group, mounted, named_group, owner, run, user,
                      value)

FD = FILE_INHERIT | DIR_INHERIT
BASE = [owner(FULL_SET), group(READ_DATA, flags=IDENTIFIER_GROUP), everyone(READ_DATA)]


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


def setter(args, cwd, stdin=None):
    return run(args, cwd=cwd, program=os.environ["SETNFS4ACL"], stdin=stdin)


# Ids with names, without names (printed as numbers) and beyond 2^31
# (printed negative); none whose name is all digits or not UTF-8.
USERS = [0, 1000, 1001, 1002, 1007, 65534, 5000, 4294967294]
GROUPS = [0, 50, 100, 1010, 1011, 65534, 7000]
DIR_FLAGS = [0, FD, FILE_INHERIT, DIR_INHERIT, FD | NO_PROPAGATE, FD | INHERIT_ONLY,
             DIR_INHERIT | INHERIT_ONLY]


def random_acl(rng, is_dir):
    n = rng.choice([1, 2, 3, 4, 6, 9, 13, 128 if rng.random() < 0.03 else 5])
    records = []
    for _ in range(n):
        type_ = rng.choice([ALLOW, ALLOW, DENY, AUDIT, ALARM])
        mask = rng.choice([FULL_SET, 0x1301FF, 0x200A9, 0x200A8, 0,
                           rng.getrandbits(32) & FULL_SET,
                           rng.getrandbits(32) & FULL_SET])
        flags = rng.choice(DIR_FLAGS) if is_dir else 0
        if rng.random() < 0.3:
            flags |= INHERITED
        kind = rng.randrange(5)
        if kind == 0:
            records.append(owner(mask, type_, flags))
        elif kind == 1:
            # group@ with or without the group bit: both show alike.
            records.append(group(mask, type_, flags | rng.choice([0, IDENTIFIER_GROUP])))
        elif kind == 2:
            records.append(everyone(mask, type_, flags))
        elif kind == 3:
            records.append(user(rng.choice(USERS), mask, type_, flags))
        else:
            records.append(named_group(rng.choice(GROUPS), mask, type_, flags))
    acl_flags = rng.choice([0, 0, 1, 2, 4, 7]) | rng.choice([0, TRIVIAL])
    return value(acl_flags, records)


def make_random_tree(root, count=210, seed=4242):
    """count files and directories with generated ACLs, some nested, with
    blanks and non-ASCII letters in their names; their paths, in order."""
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        is_dir = i % 4 == 0
        parent = rng.choice([p for p in paths if os.path.isdir(os.path.join(root, p))] or [""]) \
            if rng.random() < 0.4 else ""
        name = os.path.join(parent, f"{'dir' if is_dir else 'file'} {i:03d}" + ("é" if i % 7 == 0 else ""))
        full = os.path.join(root, name)
        if is_dir:
            os.mkdir(full)
        else:
            open(full, "wb").close()
        os.setxattr(full, XATTR, random_acl(rng, is_dir))
        paths.append(name)
    return paths


def reports(cwd, paths):
    text = run(["-n", *paths], cwd=cwd)
    verbose = run(["-n", "-v", *paths], cwd=cwd)
    js = run(["-j", *paths], cwd=cwd)
    for st, _, stderr in (text, verbose, js):
        assert (st, stderr) == (0, b"")
    return text[1], verbose[1], js[1]


def round_trip(cwd, paths, tops):
    """Every form of report restores what it shows, after every ACL was
    changed (entries and flags)."""
    text, verbose, js = reports(cwd, paths)
    assert text.count(b"# File: ") == len(paths)
    for report in (text, verbose, js):
        with open(os.path.join(cwd, "report"), "wb") as f:
            f.write(report)
        st, _, stderr = setter(["-R", "-s", "everyone@:r::allow", "--acl-flags=defaulted", *tops], cwd)
        assert (st, stderr) == (0, b"")
        assert reports(cwd, paths)[0] != text
        st, out, stderr = setter(["--restore=report"], cwd)
        assert (st, out, stderr) == (0, b"", b"")
        assert reports(cwd, paths) == (text, verbose, js)
    # A restore of what is there already writes nothing.
    ctimes = [os.stat(os.path.join(cwd, p)).st_ctime_ns for p in paths]
    assert setter(["--restore=-"], cwd, stdin=js) == (0, b"", b"")
    assert [os.stat(os.path.join(cwd, p)).st_ctime_ns for p in paths] == ctimes


def test_round_trip_of_generated_acls(tree):
    paths = make_random_tree(tree.root)
    tops = [p for p in paths if os.sep not in p]
    round_trip(tree.root, paths, tops)


def test_round_trip_of_the_demo_tree(tmp_path):
    top = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir)
    with mounted(tmp_path, "-o", "acls") as m:
        subprocess.run([sys.executable, os.path.join(top, "demo", "make_tree.py"),
                        os.path.join(top, "demo", "tree.txt"), str(m)], check=True)
        paths = []
        for dirpath, dirnames, filenames in os.walk(m):
            for n in sorted(dirnames + filenames):
                p = os.path.relpath(os.path.join(dirpath, n), m)
                if not os.path.islink(os.path.join(m, p)):
                    paths.append(p)
        assert len(paths) >= 8
        round_trip(str(m), sorted(paths), sorted(os.listdir(m)))


def test_test_shows_what_restore_gives(tree):
    tree.file("a", value(PROTECTED | TRIVIAL, BASE))
    tree.dir("d", value(0, [owner(FULL_SET, flags=FD)]))
    text = tree.run("-n", "a", "d")[1]
    tree.set("-s", "user:alice:r::allow", "a")
    tree.set("-b", "d")
    snaps = [tree.snapshot(n) for n in ("a", "d")]
    st, out, stderr = tree.set("--test", "--numeric", "--restore=-", stdin=text)
    assert (st, out, stderr) == (0, text, b"")
    assert [tree.snapshot(n) for n in ("a", "d")] == snaps


def test_a_path_with_a_newline_needs_json(tree):
    tree.file("new\nline", value(0, BASE))
    tree.file("plain", value(0, BASE))
    text = tree.run("-n", "plain", "new\nline")[1]
    js = tree.run("-j", "plain", "new\nline")[1]
    tree.set("-s", "owner@:r::allow", "plain", "new\nline")
    snaps = [tree.snapshot(n) for n in ("plain", "new\nline")]
    st, out, stderr = tree.set("--restore=-", stdin=text)
    assert (st, out) == (1, b"")
    assert stderr == err('standard input: line 11: expected a "# owner:" line (is the header '
                         'cut short, or the path split by a newline?)')
    assert [tree.snapshot(n) for n in ("plain", "new\nline")] == snaps
    assert tree.set("--restore=-", stdin=js) == (0, b"", b"")
    assert tree.raw("new\nline") == tree.raw("plain") == value(0, BASE)


HEADER = b"# File: f\n# owner: 0\n# group: 0\n# mode: 0o100644\n# trivial_acl: false\n# ACL flags: none\n"
ENTRY = b"            owner@:r-------------:-------:allow\n"
JSON_OK = (b'{"acl": [{"tag": "owner@", "id": -1, "perms": {"BASIC": "READ"}, '
           b'"flags": {"BASIC": "NOINHERIT"}, "type": "ALLOW"}], "nfs41_flags": '
           b'{"AUTOINHERIT": false, "PROTECTED": false, "DEFAULTED": false}, '
           b'"trivial": false, "uid": 0, "gid": 0, "path": "f"}\n')

# Reports refused whole: (report, message after "setnfs4acl: report: ").
REFUSED = {
    "entry before any block": (ENTRY + HEADER + ENTRY,
                               'line 1: entry line before any "# File:" line'),
    "unknown header line": (HEADER + ENTRY + b"# comment: here\n", "line 8: unknown header line"),
    "header out of order": (HEADER.replace(b"# owner: 0\n# group: 0\n", b"# group: 0\n# owner: 0\n") + ENTRY,
                            'line 2: expected a "# owner:" line (is the header cut short, '
                            'or the path split by a newline?)'),
    "header cut short": (b"".join(HEADER.splitlines(keepends=True)[:3]),
                         "line 3: the header of f is cut short"),
    "label cut short": (HEADER.replace(b"# mode: 0o", b"# mode: ") + ENTRY,
                        'line 4: expected a "# mode:" line (is the header cut short, '
                        'or the path split by a newline?)'),
    "bad id": (HEADER.replace(b"owner: 0", b"owner: x") + ENTRY, 'line 2: bad id "x"'),
    "bad mode": (HEADER.replace(b"0o100644", b"0o1008") + ENTRY, 'line 4: bad mode "1008"'),
    "bad trivial": (HEADER.replace(b"trivial_acl: false", b"trivial_acl: yes") + ENTRY,
                    "line 5: trivial_acl is neither true nor false"),
    "no entries": (HEADER + HEADER.replace(b"File: f", b"File: g") + ENTRY, "line 1: no entries for f"),
    "bad entry": (HEADER + ENTRY + b"   owner@:r-------q-----:-------:allow\n",
                  'line 8: entry "owner@:r-------q-----:-------:allow": permissions field: "q" is not'
                  ' a permission letter (rwxpDdaARWcCos, or - for none)'),
    "second block bad": (HEADER + ENTRY + HEADER + b"owner@:r::allow:x:y\n" + b"bogus\n",
                         'line 15: entry "bogus": principal field: "bogus" is not a principal'
                         ' (owner@, group@, everyone@, user:NAME, group:NAME, u:NAME or g:NAME)'),
    "empty": (b"\n\n", "the report names no file"),
    "JSON syntax": (JSON_OK + b'{"acl": [}\n', "line 2: JSON: unexpected token near '}'"),
    "JSON not an object": (b"[1]\n", None),
    "JSON unknown key": (JSON_OK.replace(b'"uid"', b'"owner"'), 'line 1: unknown key "owner" in the document'),
    "JSON unknown word": (JSON_OK.replace(b'"READ"', b'"READ_ALL"'), 'line 1: unknown word "READ_ALL" in "perms"'),
    "JSON bad boolean": (JSON_OK.replace(b'"PROTECTED": false', b'"PROTECTED": 0'),
                         'line 1: "PROTECTED" in "nfs41_flags" is not true or false'),
    "JSON named id out of range": (JSON_OK.replace(b'"tag": "owner@", "id": -1',
                                                   b'"tag": "USER", "id": 2147483648'),
                                   "line 1: bad id 2147483648"),
    "JSON unknown tag": (JSON_OK.replace(b'"owner@"', b'"OWNER@"'), 'line 1: unknown tag "OWNER@"'),
    "JSON unknown type": (JSON_OK.replace(b'"ALLOW"', b'"allow"'), 'line 1: unknown type "allow"'),
    "JSON no path": (JSON_OK.replace(b', "path": "f"', b""), 'line 1: no "path"'),
    "JSON empty acl": (JSON_OK.replace(
        b'{"tag": "owner@", "id": -1, "perms": {"BASIC": "READ"}, "flags": {"BASIC": "NOINHERIT"}, '
        b'"type": "ALLOW"}', b""), "line 1: no entries for f"),
}


@pytest.mark.parametrize("case", REFUSED, ids=list(REFUSED))
def test_refused_reports_write_nothing(tree, case):
    report, msg = REFUSED[case]
    tree.file("f", value(TRIVIAL, BASE))
    tree.file("g", value(TRIVIAL, BASE))
    with open(tree.path("report"), "wb") as f:
        f.write(report)
    snaps = [tree.snapshot(n) for n in ("f", "g")]
    st, out, stderr = tree.set("--restore=report")
    assert (st, out) == (1, b"")
    if msg is not None:
        assert stderr.endswith(err("report: " + msg))
    else:
        assert stderr
    assert [tree.snapshot(n) for n in ("f", "g")] == snaps


def test_per_file_failures_leave_the_rest_restored(tree):
    tree.dir("d", value(0, [owner(FULL_SET, flags=FD)]))
    tree.file("a", value(0, BASE))
    tree.file("gone", value(0, BASE))
    report = tree.run("-n", "d", "gone", "a")[1]
    # d is now a file, which cannot hold inheritance flags.
    os.rmdir(tree.path("d"))
    tree.file("d", value(0, BASE))
    os.unlink(tree.path("gone"))
    tree.set("-x", "0", "a")
    snap = tree.snapshot("d")
    st, out, stderr = tree.set("--restore=-", stdin=report)
    assert (st, out) == (1, b"")
    assert stderr == (err("d: inheritance flags on a non-directory")
                      + err("gone: No such file or directory"))
    assert tree.snapshot("d") == snap
    assert tree.raw("a") == value(0, BASE)


def test_flags_from_the_report_and_no_other_bit(tree):
    # Bits that no report shows are not brought back.
    tree.file("f", value(0x100 | PROTECTED, BASE))
    report = tree.run("f")[1]
    tree.set("-b", "--acl-flags=auto-inherit", "f")
    assert tree.set("--restore=-", stdin=report) == (0, b"", b"")
    assert tree.raw("f") == value(PROTECTED, BASE)
