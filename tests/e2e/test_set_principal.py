# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl -x and -X with principals alone, and --reference, on a
mounted nfs4aclfs."""

import pytest

from conftest import (AUTO_INHERIT, DEFAULTED, DENY, DIR_INHERIT,
                      FILE_INHERIT, FULL_SET, IDENTIFIER_GROUP, INHERIT_ONLY,
                      INHERITED, PROTECTED, READ_DATA, TRIVIAL, WRITE_DATA,
                      EXECUTE, everyone, group, lines, named_group, owner,
                      user, value)

R, W, X = READ_DATA, WRITE_DATA, EXECUTE
G = IDENTIFIER_GROUP
FD = FILE_INHERIT | DIR_INHERIT

# alice (1000) twice, the group developers (1010) and a user of the same id.
ALICE_R = user(1000, R)
ALICE_W = user(1000, W, DENY)
DEVS = named_group(1010, R)
USER_1010 = user(1010, X)
OWNER, GROUP_AT, EVERYONE = owner(FULL_SET), group(R, flags=G), everyone(R)
MIXED = [ALICE_R, OWNER, DEVS, ALICE_W, GROUP_AT, USER_1010, EVERYONE]


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


def usage_text():
    return (b"usage: setnfs4acl [-R] [--propagate] [--test] [--numeric] operation file ...\n"
            b"       setnfs4acl [--test] [--numeric] --restore=FILE\n")


# The -X file "p": principals alone and an entry, as a user would write
# them, among a comment and a blank line.
PRINCIPAL_FILE = lines(
    "# who goes",
    "   user:alice",
    "",
    "  everyone@:r-------------:-------:allow",
    "g:developers  ",
)

REMOVALS = {
    "user by name, whatever the type and permissions": (
        ["-x", "user:alice"], [OWNER, DEVS, GROUP_AT, USER_1010, EVERYONE]),
    "u and an id": (["-x", "u:1000"], [OWNER, DEVS, GROUP_AT, USER_1010, EVERYONE]),
    "a group, not the user of its id": (
        ["--remove=group:developers"], [ALICE_R, OWNER, ALICE_W, GROUP_AT, USER_1010, EVERYONE]),
    "a user, not the group of its id": (
        ["-x", "user:1010"], [ALICE_R, OWNER, DEVS, ALICE_W, GROUP_AT, EVERYONE]),
    "special principals and an entry": (
        ["-x", "owner@ group@,everyone@:r::allow"], [ALICE_R, DEVS, ALICE_W, USER_1010]),
    "a file of principals and entries": (["-X", "p"], [OWNER, GROUP_AT, USER_1010]),
}


@pytest.mark.parametrize("case", REMOVALS, ids=list(REMOVALS))
def test_remove_principals(tree, case):
    args, records = REMOVALS[case]
    tree.file("f", value(TRIVIAL, MIXED))
    with open(tree.path("p"), "wb") as f:
        f.write(PRINCIPAL_FILE)
    assert tree.set(*args, "f") == (0, b"", b"")
    assert tree.raw("f") == value(0, records)


def test_a_principal_without_entries_fails_that_file(tree):
    tree.file("f", value(0, MIXED))
    tree.file("g", value(0, [user(1001, R), OWNER, EVERYONE]))
    tree.file("h", value(0, [OWNER, user(1001, W)]))
    before = {n: tree.snapshot(n) for n in ("f", "h")}
    st, out, stderr = tree.set("-x", "everyone@,user:bob", "f", "g", "h")
    assert (st, out) == (1, b"")
    assert stderr == err("f: no entry matches user:bob") + err("h: no entry matches everyone@")
    assert {n: tree.snapshot(n) for n in ("f", "h")} == before
    assert tree.raw("g") == value(0, [OWNER])


# Usage errors: a message naming the item and why, nothing written.
PRINCIPAL_USAGE_ERRORS = {
    "positions in a list": (["-x", "0,1"],
                            err('-x: "0": a position is a single number, alone in its argument')),
    "a position beside a principal": (["--remove=owner@ 2"],
                                      err('-x: "2": a position is a single number, '
                                          'alone in its argument')),
    "an unknown user": (["-x", "owner@,user:nosuch"],
                        err('-x: principal "user:nosuch": no such user')),
    "an id that names nobody": (["-x", "g:-1"], err('-x: principal "g:-1": the number names no id')),
    "an unknown group in a file": (["-X", "q"], err('q: line 3: principal "g:nosuch": no such group')),
}


@pytest.mark.parametrize("case", PRINCIPAL_USAGE_ERRORS, ids=list(PRINCIPAL_USAGE_ERRORS))
def test_principal_usage_errors(tree, case):
    args, msg = PRINCIPAL_USAGE_ERRORS[case]
    tree.file("f", value(0, MIXED))
    with open(tree.path("q"), "wb") as f:
        f.write(b"owner@\n# a comment\ng:nosuch\n")
    before = tree.snapshot("f")
    assert tree.set(*args, "f") == (1, b"", msg + usage_text())
    assert tree.snapshot("f") == before


def test_entry_faults_beside_principals_keep_their_place(tree):
    """The first fault in the text is the one told, entry or principal."""
    tree.file("f", value(0, MIXED))
    before = tree.snapshot("f")
    st, _, first_entry = tree.set("-x", "owner@:rwq::allow,user:nosuch", "f")
    st2, _, alone = tree.set("-x", "owner@:rwq::allow", "f")
    assert (st, st2) == (1, 1)
    assert first_entry == alone
    st, _, first_principal = tree.set("-x", "user:nosuch,owner@:rwq::allow", "f")
    assert first_principal == err('-x: principal "user:nosuch": no such user') + usage_text()
    with open(tree.path("q"), "wb") as f:
        f.write(b"user:alice\nowner@:r::allwo\ng:nosuch\n")
    st, _, in_file = tree.set("-X", "q", "f")
    assert st == 1 and in_file.startswith(b"setnfs4acl: q: line 2: ")
    assert tree.snapshot("f") == before


# --reference -------------------------------------------------------------

BASE = [owner(FULL_SET), group(R, flags=G), everyone(R)]
REF_ENTRIES = [user(1000, R | W), owner(R | W | X), everyone(R, DENY)]


def test_reference_copies_entries_and_flags_byte_for_byte(tree):
    ref = value(PROTECTED | AUTO_INHERIT | DEFAULTED | 0x100, REF_ENTRIES)
    tree.file("ref", ref)
    tree.file("f", value(TRIVIAL, BASE))
    tree.file("none")
    before = tree.snapshot("f")
    st, test_out, stderr = tree.set("--test", "--reference=ref", "f")
    assert (st, stderr) == (0, b"")
    assert tree.snapshot("f") == before

    assert tree.set("--backup=undo.json", "--reference=ref", "f", "none") == (0, b"", b"")
    assert tree.raw("f") == tree.raw("none") == ref
    assert test_out == tree.run("f")[1]
    # The backup gives both back.
    assert tree.set("--restore=undo.json") == (0, b"", b"")
    assert tree.raw("f") == value(TRIVIAL, BASE)

    # The trivial mark is copied as it stands.
    trivial = value(TRIVIAL, BASE)
    tree.file("t", trivial)
    tree.file("g", value(PROTECTED, REF_ENTRIES))
    assert tree.set("--reference=t", "g") == (0, b"", b"")
    assert tree.raw("g") == trivial


def test_reference_is_read_once_before_any_operand(tree):
    # ref is an operand itself (and stays as it is, not even written), and
    # it changes while the run goes on: propagation beneath d takes its
    # inherited entry away, yet the later operand gets ref as first read.
    tree.dir("d", value(0, BASE))
    ref = value(AUTO_INHERIT, [owner(R | W), everyone(R, flags=INHERITED)])
    tree.file("d/ref", ref)
    tree.file("other", value(0, BASE))
    before = tree.snapshot("d/ref")
    assert tree.set("--reference=d/ref", "d/ref") == (0, b"", b"")
    assert tree.snapshot("d/ref") == before

    assert tree.set("--propagate", "--reference=d/ref", "d", "other") == (0, b"", b"")
    assert tree.raw("d") == ref
    assert tree.raw("d/ref") == value(AUTO_INHERIT, [owner(R | W)])
    assert tree.raw("other") == ref


def test_reference_through_a_symbolic_link_and_without_a_value(tree):
    ref = value(AUTO_INHERIT, REF_ENTRIES)
    tree.file("ref", ref)
    tree.symlink("link", "ref")
    tree.file("f", value(0, BASE))
    assert tree.set("--reference=link", "f") == (0, b"", b"")
    assert tree.raw("f") == ref

    # No value: the trivial ACL of the reference's mode, marked trivial,
    # what -b gives a file of that mode.
    tree.file("bare", mode=0o640)
    tree.file("stripped", value(0, REF_ENTRIES), mode=0o640)
    assert tree.set("-b", "stripped") == (0, b"", b"")
    assert tree.set("--reference=bare", "f") == (0, b"", b"")
    assert tree.raw("f") == tree.raw("stripped")
    assert tree.raw("f")[:4] == b"\x00\x01\x00\x00"


def test_reference_under_recursion(tree):
    """Beneath a directory operand, a file gets the entries as under -s:
    no inherit-only entries, no inheritance flags; and then its entries are
    not the reference's, so the trivial mark is not copied."""
    ref_entries = [owner(FULL_SET, flags=FD), everyone(R, flags=FD | INHERIT_ONLY),
                   group(R, flags=G)]
    ref = value(AUTO_INHERIT | TRIVIAL, ref_entries)
    tree.dir("ref", ref)
    tree.dir("top", value(0, BASE))
    tree.dir("top/sub", value(0, BASE))
    tree.file("top/sub/f", value(0, BASE))
    tree.file("explicit", value(0, BASE))
    st, out, stderr = tree.set("-R", "--reference=ref", "top", "explicit")
    assert (st, out) == (1, b"")
    assert stderr == err("explicit: inheritance flags on a non-directory: "
                         "owner@:rwxpDdaARWcCos:fd-----:allow")
    assert tree.raw("top") == tree.raw("top/sub") == ref
    assert tree.raw("top/sub/f") == value(AUTO_INHERIT, [owner(FULL_SET), group(R, flags=G)])
    assert tree.raw("explicit") == value(0, BASE)


REFERENCE_USAGE_ERRORS = {
    "with --acl-flags": (["--reference=ref", "--acl-flags=protected", "f"],
                         err("--reference sets the ACL flags of ref")),
    "with another operation": (["--reference=ref", "-x", "0", "f"],
                               err("only one operation may be given")),
    "with --restore": (["--restore=ref", "--reference=ref"], err("only one operation may be given")),
    "a missing file": (["--reference=missing", "f"], err("missing: No such file or directory")),
    "a value that does not decode": (["--reference=bad", "f"],
                                     err("bad: the stored ACL is not valid")),
}


@pytest.mark.parametrize("case", REFERENCE_USAGE_ERRORS, ids=list(REFERENCE_USAGE_ERRORS))
def test_reference_usage_errors_write_nothing(tree, case):
    args, msg = REFERENCE_USAGE_ERRORS[case]
    tree.file("ref", value(0, REF_ENTRIES))
    tree.file("bad", b"\x00\x00\x00\x00\x00\x00\x00\x05" + b"\x00" * 20)
    tree.file("f", value(0, BASE))
    before = tree.snapshot("f")
    assert tree.set(*args) == (1, b"", msg + usage_text())
    assert tree.snapshot("f") == before
