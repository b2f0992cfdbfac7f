# SPDX-License-Identifier: BSD-2-Clause
"""Reading and decoding the stored value: size rules, records, messages."""

import pytest

from conftest import (
    ALLOW, DIR_INHERIT, ENTRY_A, ENTRY_B, FILE_INHERIT, IDENTIFIER_GROUP, INHERITED,
    INHERIT_ONLY, LOAD_FAILED, NO_PROPAGATE, READ_DATA, WRITE_DATA, everyone, header,
    lines, owner, user, value,
)

B_LINE = "         everyone@:r-----a-R-c--s:-------:allow"
A_LINE = "            owner@:rw-p--aARWcCos:-------:allow"

ONE = value(0, [ENTRY_B])  # 28 bytes


def size_invalid(n):
    return f"xattr size: {n} is invalid\n".encode() + LOAD_FAILED


@pytest.mark.parametrize("raw, err", [
    (b"", size_invalid(0)),
    (b"\0\0\0", size_invalid(3)),
    (value(0, []), size_invalid(8)),
    (ONE[:27], size_invalid(27)),
    (ONE + b"\0", size_invalid(29)),
    (ONE + b"\0" * 10, size_invalid(38)),
    (value(0, [ENTRY_B] * 2)[:47], size_invalid(47)),
    # Above the largest size only the warning is written.
    (value(0, [ENTRY_B] * 128) + b"\0", LOAD_FAILED),
    (value(0, [ENTRY_B] * 129), LOAD_FAILED),
    (value(0, [ENTRY_B] * 150), LOAD_FAILED),
])
@pytest.mark.parametrize("quiet", [[], ["-q"]])
def test_size_rule_rejects(tree, raw, err, quiet):
    tree.file("f", raw)
    # The value is refused before anything, header included, is printed.
    assert tree.run(*quiet, "f") == (255, b"", err)


@pytest.mark.parametrize("records", [1, 2, 127, 128])
def test_size_rule_accepts(tree, records):
    # Distinct ids without names show that every record arrives, in order.
    raw = value(0, [user(2000 + k, READ_DATA) for k in range(records)])
    assert len(raw) == 8 + 20 * records
    tree.file("f", raw)
    expected = lines(*(f"         user:{2000 + k}:r-------------:-------:allow"
                       for k in range(records)))
    assert tree.run("-q", "f") == (0, expected, b"")


def test_no_attribute_is_silent(tree):
    tree.file("f")
    tree.dir("d")
    assert tree.run("f") == (255, b"", b"")
    assert tree.run("-q", "d") == (255, b"", b"")


def test_missing_path_warns(tree):
    assert tree.run("missing") == (255, b"", b"getnfs4acl: Failed to get NFSv4 ACL\n")
    assert tree.run("-q", "missing/f") == (255, b"", b"getnfs4acl: Failed to get NFSv4 ACL\n")
    tree.symlink("dangling", "missing")
    assert tree.run("dangling") == (255, b"", b"getnfs4acl: Failed to get NFSv4 ACL\n")


@pytest.mark.parametrize("raw", [
    # A length word beyond the records present fails decoding.
    value(0, [ENTRY_B], count=2),
    value(0, [ENTRY_B] * 3, count=4),
    value(0, [ENTRY_B], count=0xFFFFFFFF),
    value(0, [ENTRY_B], count=0x80000000),
    # A length word below the records present leaves bytes no record claims.
    value(0, [ENTRY_B], count=0),
    value(0, [ENTRY_B] * 2, count=1),
    value(0, [ENTRY_B] * 128, count=127),
])
def test_length_word_must_match_records(tree, raw):
    tree.file("f", raw)
    assert tree.run("f") == (255, b"", LOAD_FAILED)


@pytest.mark.parametrize("who, shown", [
    (0, "0x00000000"), (4, "0x00000004"), (0xDEADBEEF, "0xdeadbeef"), (0xFFFFFFFF, "0xffffffff"),
])
def test_unknown_special_principal(tree, who, shown):
    # The bad record is the second one: the whole value is refused.
    tree.file("f", value(0, [ENTRY_B, (ALLOW, 0, 1, READ_DATA, who), ENTRY_A]))
    assert tree.run("f") == (255, b"", f"Unknown id: {shown}\n".encode() + LOAD_FAILED)


@pytest.mark.parametrize("who_flags, who, line", [
    (1, 1, "            owner@:r-------------:-------:allow"),
    (1, 2, "            group@:r-------------:-------:allow"),
    (1, 3, "         everyone@:r-------------:-------:allow"),
    # Only bit 0 of who_flags counts.
    (3, 1, "            owner@:r-------------:-------:allow"),
    (0xFFFFFFFF, 3, "         everyone@:r-------------:-------:allow"),
    (2, 1000, "        user:alice:r-------------:-------:allow"),
    (0xFFFFFFFE, 1001, "          user:bob:r-------------:-------:allow"),
    (0, 1, "            user:1:r-------------:-------:allow"),
    (0, 0, "         user:root:r-------------:-------:allow"),
])
def test_who_flags(tree, who_flags, who, line):
    tree.file("f", value(0, [(ALLOW, 0, who_flags, READ_DATA, who)]))
    assert tree.run("-q", "f") == (0, lines(line), b"")


@pytest.mark.parametrize("flag, letters", [
    (FILE_INHERIT, "f------"),
    (DIR_INHERIT, "-d-----"),
    (NO_PROPAGATE, "---n---"),
    (INHERIT_ONLY, "--i----"),
    (FILE_INHERIT | INHERITED, "f-----I"),
])
def test_inheritance_flags_need_a_directory(tree, flag, letters):
    raw = value(0, [ENTRY_B, everyone(READ_DATA, ALLOW, flag)])
    tree.file("f", raw)
    tree.dir("d", raw)
    assert tree.run("f") == (255, b"", LOAD_FAILED)
    assert tree.run("-q", "d") == (
        0, lines(B_LINE, f"         everyone@:r-------------:{letters}:allow"), b"")


@pytest.mark.parametrize("flags, letters", [
    (INHERITED, "------I"), (IDENTIFIER_GROUP, "-------"), (0xF0, "------I"),
])
def test_other_flags_are_fine_on_a_file(tree, flags, letters):
    tree.file("f", value(0, [everyone(READ_DATA, ALLOW, flags)]))
    assert tree.run("-q", "f") == (0, lines(f"         everyone@:r-------------:{letters}:allow"), b"")


@pytest.mark.parametrize("mask, letters", [
    (0xFFFFFFFF, "rwxpDdaARWcCos"),
    (0xFFE0FE00, "--------------"),
    (READ_DATA | 0x200 | 0x8000 | 0x200000 | 0x80000000, "r-------------"),
])
def test_unknown_permission_bits_are_dropped(tree, mask, letters):
    tree.file("f", value(0, [owner(mask)]))
    assert tree.run("-q", "f") == (0, lines(f"            owner@:{letters}:-------:allow"), b"")


def test_entries_keep_stored_order(tree):
    entries = [
        user(1001, WRITE_DATA),
        everyone(READ_DATA),
        (ALLOW, 0, 1, READ_DATA, 2),
        owner(READ_DATA),
        user(1000, WRITE_DATA),
        everyone(WRITE_DATA),
    ]
    tree.file("f", value(0, entries))
    assert tree.run("-q", "f") == (0, lines(
        "          user:bob:-w------------:-------:allow",
        "         everyone@:r-------------:-------:allow",
        "            group@:r-------------:-------:allow",
        "            owner@:r-------------:-------:allow",
        "        user:alice:-w------------:-------:allow",
        "         everyone@:-w------------:-------:allow",
    ), b"")


def test_value_is_read_as_big_endian_words(tree):
    # Byte by byte, so that the encoder of the tests is not trusted blindly.
    raw = (bytes.fromhex("00010002" "00000001")
           + bytes.fromhex("00000001" "00000040" "00000000" "00000006" "000003f2"))
    assert raw == value(0x10002, [(1, 0x40, 0, 6, 1010)])
    tree.file("f", raw)
    assert tree.run("f") == (
        0, header("f", trivial="true", flags="protected")
        + lines("  group:developers:-w-p----------:-------:deny"), b"")


def test_value_rewritten_between_runs(tree):
    tree.file("f", ONE)
    assert tree.run("-q", "f") == (0, lines(B_LINE), b"")
    tree.set_acl("f", value(0, [ENTRY_A, ENTRY_B]))
    assert tree.run("-q", "f") == (0, lines(A_LINE, B_LINE), b"")
    tree.set_acl("f", b"")
    assert tree.run("-q", "f") == (255, b"", size_invalid(0))
