# SPDX-License-Identifier: BSD-2-Clause
"""Text output: the comment header and the entry lines."""
import json

import pytest

from conftest import (
    ALARM, ALLOW, AUDIT, DENY, ENTRY_A, ENTRY_B, ENTRY_C,
    FAILED, FULL_SET, IDENTIFIER_GROUP, INHERITED, READ_DATA,
    SUCCESSFUL, TRIVIAL, WRITE_DATA, everyone, group, header, lines,
    named_group, owner, user, value,
)

# --- comment header ---------------------------------------------------------


def test_header_lines_are_exact(tree):
    tree.file("notes.txt", value(TRIVIAL, [ENTRY_A]), mode=0o644, uid=1000, gid=100)
    assert tree.run("notes.txt") == (0, (
        b"# File: notes.txt\n"
        b"# owner: 1000\n"
        b"# group: 100\n"
        b"# mode: 0o100644\n"
        b"# trivial_acl: true\n"
        b"# ACL flags: none\n"
        b"            owner@:rw-p--aARWcCos:-------:allow\n"), b"")


@pytest.mark.parametrize("uid, gid, shown_uid, shown_gid", [
    (0, 0, "0", "0"),
    (65534, 1010, "65534", "1010"),
    (2**31 - 1, 2**31, "2147483647", "-2147483648"),
    (4294967294, 4294967293, "-2", "-3"),
])
def test_header_ids_are_signed(tree, uid, gid, shown_uid, shown_gid):
    tree.file("f", value(0, [ENTRY_B]), uid=uid, gid=gid)
    status, out, err = tree.run("f")
    assert (status, err) == (0, b"")
    assert out.splitlines()[1:3] == [f"# owner: {shown_uid}".encode(),
                                     f"# group: {shown_gid}".encode()]


@pytest.mark.parametrize("kind, mode, shown", [
    ("file", 0o644, "0o100644"),
    ("file", 0o600, "0o100600"),
    ("file", 0o4755, "0o104755"),
    ("file", 0o000, "0o100000"),
    ("dir", 0o755, "0o40755"),
    ("dir", 0o1777, "0o41777"),
])
def test_header_mode_includes_file_type(tree, kind, mode, shown):
    getattr(tree, kind)("x", value(0, [ENTRY_B]), mode=mode)
    status, out, err = tree.run("x")
    assert (status, err) == (0, b"")
    assert out.splitlines()[3] == f"# mode: {shown}".encode()


@pytest.mark.parametrize("acl_flags, trivial, words", [
    (0, "false", "none"),
    (TRIVIAL, "true", "none"),
    (0x1, "false", "auto-inherit"),
    (0x2, "false", "protected"),
    (0x4, "false", "defaulted"),
    (0x3, "false", "auto-inherit,protected"),
    (0x5, "false", "auto-inherit,defaulted"),
    (0x6, "false", "protected,defaulted"),
    (0x7, "false", "auto-inherit,protected,defaulted"),
    (0x10007, "true", "auto-inherit,protected,defaulted"),
    # Bits without a word leave no trace; the trivial bit is bit 16 alone.
    (0xFFF8, "false", "none"),
    (0xFFFEFFF8, "false", "none"),
    (0xFFFFFFFF, "true", "auto-inherit,protected,defaulted"),
])
def test_header_trivial_and_acl_flags(tree, acl_flags, trivial, words):
    tree.file("f", value(acl_flags, [ENTRY_B]))
    assert tree.run("f") == (
        0, header("f", trivial=trivial, flags=words)
        + lines("         everyone@:r-----a-R-c--s:-------:allow"), b"")


@pytest.mark.parametrize("operand, is_dir", [
    ("f", False),
    ("./f", False),
    ("sub/f", False),
    ("sub/../f", False),
    ("sub//f", False),
    ("d/", True),
    ("d//", True),
    ("./d/.", True),
])
def test_file_line_shows_operand_as_typed(tree, operand, is_dir):
    acl = value(0, [ENTRY_B])
    tree.file("f", acl)
    tree.dir("sub")
    tree.file("sub/f", acl)
    tree.dir("d", acl)
    mode = "0o40755" if is_dir else "0o100644"
    assert tree.run(operand) == (
        0, header(operand, mode=mode)
        + lines("         everyone@:r-----a-R-c--s:-------:allow"), b"")


def test_file_line_with_absolute_path(tree):
    tree.file("f", value(0, [ENTRY_B]))
    path = tree.path("f")
    assert tree.run(path) == (
        0, header(path) + lines("         everyone@:r-----a-R-c--s:-------:allow"), b"")


# --- entry lines --------------------------------------------------------------

# The documented worked examples A, B and C in every option combination;
# C carries inheritance flags, so the ACL belongs to a directory.
A_COMPACT = "            owner@:rw-p--aARWcCos:-------:allow"
B_COMPACT = "         everyone@:r-----a-R-c--s:-------:allow"
A_VERBOSE = ("            owner@:read_data/write_data/append_data/read_attributes/"
             "write_attributes/read_xattr/write_xattr/read_acl/write_acl/write_owner/"
             "synchronize::allow")
B_VERBOSE = "         everyone@:read_data/read_attributes/read_xattr/read_acl/synchronize::allow"


@pytest.mark.parametrize("options, a, b, c", [
    ([], A_COMPACT, B_COMPACT, "  group:developers:-w-p----------:fd-----:deny"),
    (["-i"], A_COMPACT, B_COMPACT, "  group:developers:-w-p----------:fd-----:deny:1010"),
    (["-n"], A_COMPACT, B_COMPACT, "        group:1010:-w-p----------:fd-----:deny"),
    (["-v"], A_VERBOSE, B_VERBOSE,
     "  group:developers:write_data/append_data:file_inherit/dir_inherit:deny"),
    (["-n", "-i"], A_COMPACT, B_COMPACT, "        group:1010:-w-p----------:fd-----:deny:1010"),
    (["-n", "-v"], A_VERBOSE, B_VERBOSE,
     "        group:1010:write_data/append_data:file_inherit/dir_inherit:deny"),
    (["-v", "-i"], A_VERBOSE, B_VERBOSE,
     "  group:developers:write_data/append_data:file_inherit/dir_inherit:deny:1010"),
    (["-n", "-v", "-i"], A_VERBOSE, B_VERBOSE,
     "        group:1010:write_data/append_data:file_inherit/dir_inherit:deny:1010"),
])
@pytest.mark.parametrize("quiet", [False, True])
def test_worked_examples(tree, options, a, b, c, quiet):
    tree.dir("d", value(0, [ENTRY_A, ENTRY_B, ENTRY_C]), uid=1000, gid=1010)
    expected = lines(a, b, c)
    if not quiet:
        expected = header("d", uid=1000, gid=1010, mode="0o40755") + expected
    args = options + (["-q"] if quiet else []) + ["d"]
    assert tree.run(*args) == (0, expected, b"")


MASK = READ_DATA | WRITE_DATA


@pytest.mark.parametrize("entry, plain, numeric_appended", [
    (group(MASK), "            group@:rw------------:-------:allow",
     "            group@:rw------------:-------:allow"),
    (user(1000, MASK), "        user:alice:rw------------:-------:allow",
     "         user:1000:rw------------:-------:allow:1000"),
    # The identifier-group bit picks the database: 1000 is a user only,
    # 1010 a group only.
    (named_group(1000, MASK), "        group:1000:rw------------:-------:allow",
     "        group:1000:rw------------:-------:allow:1000"),
    (user(1010, MASK), "         user:1010:rw------------:-------:allow",
     "         user:1010:rw------------:-------:allow:1010"),
    (named_group(1010, MASK), "  group:developers:rw------------:-------:allow",
     "        group:1010:rw------------:-------:allow:1010"),
    (named_group(100, MASK), "       group:users:rw------------:-------:allow",
     "         group:100:rw------------:-------:allow:100"),
    # No database entry: the decimal id, read as signed, stands in.
    (user(1005, MASK), "         user:1005:rw------------:-------:allow",
     "         user:1005:rw------------:-------:allow:1005"),
    (user(4294967294, MASK), "           user:-2:rw------------:-------:allow",
     "           user:-2:rw------------:-------:allow:-2"),
    (named_group(2**31, MASK), " group:-2147483648:rw------------:-------:allow",
     " group:-2147483648:rw------------:-------:allow:-2147483648"),
    # 17 bytes get one blank, 18 bytes none, longer ones are written whole.
    (user(1021, MASK), "user:abcdefghijklm:rw------------:-------:allow",
     "         user:1021:rw------------:-------:allow:1021"),
    (user(1007, MASK), "user:carolwithaverylongname:rw------------:-------:allow",
     "         user:1007:rw------------:-------:allow:1007"),
    # Alignment counts bytes: "user:jürgen" is 11 characters but 12 bytes.
    (user(1002, MASK), "      user:j\u00fcrgen:rw------------:-------:allow",
     "         user:1002:rw------------:-------:allow:1002"),
    # A name made only of digits is still a name.
    (user(1003, MASK), "         user:0123:rw------------:-------:allow",
     "         user:1003:rw------------:-------:allow:1003"),
])
def test_principal_column(tree, entry, plain, numeric_appended):
    tree.file("f", value(0, [entry]))
    assert tree.run("-q", "f") == (0, lines(plain), b"")
    assert tree.run("-q", "-n", "-i", "f") == (0, lines(numeric_appended), b"")


def test_name_of_386_bytes_fits(tree):
    tree.file("f", value(0, [user(1004, MASK)]))
    assert tree.run("-q", "-i", "f") == (
        0, lines("user:" + "l" * 386 + ":rw------------:-------:allow:1004"), b"")
    # The longest verbose line still comes out whole.
    tree.dir("d", value(0, [user(1004, 0xFFFFFFFF, ALARM, 0xBF)]))
    assert tree.run("-q", "-v", "-i", "d") == (0, lines(
        "user:" + "l" * 386 + ":read_data/write_data/execute/append_data/delete_child/"
        "delete/read_attributes/write_attributes/read_xattr/write_xattr/read_acl/"
        "write_acl/write_owner/synchronize:file_inherit/dir_inherit/inherit_only/"
        "no_propagate/inherited:alarm:1004"), b"")


@pytest.mark.parametrize("uid, message", [
    (1006, b"acl_nfs4_get_who(): truncated who_str\n"),  # 387 bytes: exactly the buffer
    (1022, b""),                                          # 388 bytes: beyond it
])
def test_name_too_long_fails_whole_text(tree, uid, message):
    tree.file("f", value(0, [ENTRY_B, user(uid, MASK), ENTRY_A]))
    assert tree.run("f") == (
        255, header("f"), message + b"f: acl_to_text() failed: Invalid argument\n")
    # Numeric output needs no name, so it works.
    assert tree.run("-q", "-n", "f") == (
        0, lines(B_COMPACT, f"         user:{uid}:rw------------:-------:allow", A_COMPACT), b"")


@pytest.mark.parametrize("type_, word", [(ALLOW, "allow"), (DENY, "deny"),
                                         (AUDIT, "audit"), (ALARM, "alarm")])
def test_type_words(tree, type_, word):
    tree.file("f", value(0, [everyone(READ_DATA, type_)]))
    assert tree.run("-q", "f") == (0, lines(f"         everyone@:r-------------:-------:{word}"), b"")
    assert tree.run("-q", "-v", "f") == (0, lines(f"         everyone@:read_data::{word}"), b"")


@pytest.mark.parametrize("bad_type", [4, 0xFFFFFFFF])
def test_unknown_type_fails_whole_text(tree, bad_type):
    tree.file("f", value(0, [ENTRY_A, everyone(READ_DATA, bad_type), ENTRY_B]))
    err = b"f: acl_to_text() failed: Invalid argument\n"
    assert tree.run("f") == (255, header("f"), err)
    assert tree.run("-q", "-v", "f") == (255, b"", err)


@pytest.mark.parametrize("flags, compact, verbose", [
    (0, "-------", ""),
    (SUCCESSFUL, "-------", ""),
    (FAILED, "-------", ""),
    (SUCCESSFUL | FAILED | IDENTIFIER_GROUP, "-------", ""),
    (INHERITED, "------I", "inherited"),
    (INHERITED | SUCCESSFUL | FAILED, "------I", "inherited"),
    (0xFF, "fdin--I", "file_inherit/dir_inherit/inherit_only/no_propagate/inherited"),
    (0x8, "--i----", "inherit_only"),
    (0x4, "---n---", "no_propagate"),
])
def test_flags_column(tree, flags, compact, verbose):
    # Special principals keep their word whatever the flags say.
    tree.dir("d", value(0, [everyone(READ_DATA, AUDIT, flags)]))
    assert tree.run("-q", "d") == (0, lines(f"         everyone@:r-------------:{compact}:audit"), b"")
    assert tree.run("-q", "-v", "d") == (0, lines(f"         everyone@:read_data:{verbose}:audit"), b"")


@pytest.mark.parametrize("mask, compact, verbose", [
    (0, "--------------", ""),
    (0x200, "--------------", ""),
    (FULL_SET, "rwxpDdaARWcCos",
     "read_data/write_data/execute/append_data/delete_child/delete/read_attributes/"
     "write_attributes/read_xattr/write_xattr/read_acl/write_acl/write_owner/synchronize"),
    (0x1301FF, "rwxpDdaARWc--s",
     "read_data/write_data/execute/append_data/delete_child/delete/read_attributes/"
     "write_attributes/read_xattr/write_xattr/read_acl/synchronize"),
    (0x20089, "r-----a-R-c---", "read_data/read_attributes/read_xattr/read_acl"),
    (0x116, "-w-p---A-W----", "write_data/append_data/write_attributes/write_xattr"),
    (0x10040, "----Dd--------", "delete_child/delete"),
])
def test_permissions_column(tree, mask, compact, verbose):
    tree.file("f", value(0, [owner(mask)]))
    assert tree.run("-q", "f") == (0, lines(f"            owner@:{compact}:-------:allow"), b"")
    assert tree.run("-q", "-v", "f") == (0, lines(f"            owner@:{verbose}::allow"), b"")


# --- several operands ---------------------------------------------------------

GOOD = value(0, [ENTRY_B])


@pytest.mark.parametrize("bad, bad_out, bad_err", [
    # No attribute at all: silent.
    (lambda t: t.file("bad"), b"", b""),
    # Missing file: the reader's warning.
    (lambda t: None, b"", b"getnfs4acl: Failed to get NFSv4 ACL\n"),
    # A value that fails to load: nothing on standard output.
    (lambda t: t.file("bad", b""), b"",
     b"xattr size: 0 is invalid\ngetnfs4acl: acl_nfs4_xattr_load() failed\n"),
    # Loads but cannot be rendered: its header stays.
    (lambda t: t.file("bad", value(0, [everyone(READ_DATA, 4)])), header("bad"),
     b"bad: acl_to_text() failed: Invalid argument\n"),
], ids=["no-attribute", "missing-file", "empty-value", "type-4"])
def test_failing_operand_in_the_middle(tree, bad, bad_out, bad_err):
    tree.file("one", GOOD)
    bad(tree)
    tree.dir("three", value(TRIVIAL, [ENTRY_A]))
    # No separator between files; the failure is remembered in the status.
    assert tree.run("one", "bad", "three") == (
        255,
        header("one") + lines(B_COMPACT) + bad_out
        + header("three", mode="0o40755", trivial="true") + lines(A_COMPACT),
        bad_err)


def test_several_good_operands(tree):
    tree.file("one", GOOD)
    tree.file("two", value(0, [ENTRY_A]))
    assert tree.run("one", "two", "one") == (
        0, header("one") + lines(B_COMPACT) + header("two") + lines(A_COMPACT)
        + header("one") + lines(B_COMPACT), b"")
    assert tree.run("-q", "one", "two", "missing", "one") == (
        255, lines(B_COMPACT, A_COMPACT, B_COMPACT), b"getnfs4acl: Failed to get NFSv4 ACL\n")


def test_messages_keep_their_place_when_both_streams_are_one(tree):
    # As in "getnfs4acl ... 2>&1 | less": each message follows the output
    # of the operands before it.
    tree.file("one", GOOD)
    status, out, _ = tree.run("-j", "one", "missing", "one", merged=True)
    first, message, last, end = out.split(b"\n")
    assert (status, message, end) == (255, b"getnfs4acl: Failed to get NFSv4 ACL", b"")
    assert json.loads(first)["path"] == json.loads(last)["path"] == "one"
    assert tree.run("-q", "one", "missing", "one", merged=True) == (
        255, lines(B_COMPACT) + b"getnfs4acl: Failed to get NFSv4 ACL\n"
        + lines(B_COMPACT), None)


def test_symlink_shows_target(tree):
    # The inheritance flags load only because the target is a directory.
    tree.dir("d", value(0x2, [ENTRY_C]), mode=0o750, uid=1001, gid=1010)
    tree.symlink("link", "d")
    assert tree.run("link") == (
        0, header("link", uid=1001, gid=1010, mode="0o40750", flags="protected")
        + lines("  group:developers:-w-p----------:fd-----:deny"), b"")
    tree.file("f", value(0, [ENTRY_A]))
    tree.symlink("flink", "f")
    assert tree.run("-q", "flink") == (0, lines(A_COMPACT), b"")
