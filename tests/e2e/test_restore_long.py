# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl --restore of reports long enough to be read in parts, in
threads: from a file and from a pipe, text and JSON, each restores what it
shows; a fault in a late part refuses the whole report with the message of
a report read in one piece, and writes nothing."""

import pytest

from conftest import (ALLOW, DENY, FILE_INHERIT, FULL_SET, INHERITED, READ_DATA,
                      everyone, named_group, owner, user, value)

COUNT = 200


def big_acl(i):
    # 128 entries: some 40 kB of verbose JSON and 6 kB of text a file;
    # names that the JSON report can hold.
    records = [owner(FULL_SET)]
    for k in range(126):
        records.append(user((1000, 1001, 1002, 1007, 5000)[(i + k) % 5], (READ_DATA << (k % 9)) | READ_DATA,
                            DENY if k % 5 == 0 else ALLOW, INHERITED if k % 3 else 0))
    records.append(named_group(100 + i % 4, READ_DATA, ALLOW, 0))
    return value(i % 8, records)


@pytest.fixture
def long_tree(tree):
    names = [f"f{i:03d}" for i in range(COUNT)]
    for i, name in enumerate(names):
        tree.file(name, big_acl(i))
    return tree, names


def scramble(tree, names):
    assert tree.set("-s", "everyone@:r::allow", *names)[0] == 0


@pytest.mark.parametrize("form", [["-n"], ["-n", "-v"], ["-j"], ["-j", "-v"]],
                         ids=["text", "text-v", "json", "json-v"])
def test_long_reports_restore_from_a_file_and_a_pipe(long_tree, form):
    tree, names = long_tree
    st, report, stderr = tree.run(*form, *names)
    assert (st, stderr) == (0, b"")
    assert len(report) > 1 << 20
    want = [tree.raw(n) for n in names]
    with open(tree.path("report"), "wb") as f:
        f.write(report)
    for how in ("--restore=report", "--restore=-"):
        scramble(tree, names)
        assert tree.set(how, stdin=report) == (0, b"", b"")
        assert [tree.raw(n) for n in names] == want


@pytest.mark.parametrize("form", ["-n", "-j"])
def test_a_fault_in_a_late_part_writes_nothing(long_tree, form):
    tree, names = long_tree
    report = tree.run(form, *names)[1]
    # The last file's block turns bad; the first part is good.
    if form == "-j":
        at = report.rindex(b'"tag": "owner@"')
        bad = report[:at] + b'"tag": "nobody@"' + report[at + len(b'"tag": "owner@"'):]
        line = report.count(b"\n", 0, at) + 1
        msg = f'line {line}: unknown tag "nobody@"'
    else:
        at = report.rindex(b"# mode: 0o")
        bad = report[:at] + b"# mode: 0o9" + report[at + len(b"# mode: 0o"):]
        line = report.count(b"\n", 0, at) + 1
        msg = f'line {line}: bad mode "9'
    scramble(tree, names)
    snaps = [tree.snapshot(n) for n in names]
    with open(tree.path("report"), "wb") as f:
        f.write(bad)
    for how, name in (("--restore=report", "report"), ("--restore=-", "standard input")):
        st, out, stderr = tree.set(how, stdin=bad)
        assert (st, out) == (1, b"")
        assert stderr.startswith(f"setnfs4acl: {name}: {msg}".encode())
        assert stderr.count(b"\n") == 1
        assert [tree.snapshot(n) for n in names] == snaps
