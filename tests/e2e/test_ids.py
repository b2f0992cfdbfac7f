# SPDX-License-Identifier: BSD-2-Clause
"""Principals written as numbers: setnfs4acl refuses a number that names no
id instead of wrapping it into another account's, every report getnfs4acl
prints reads back to the same ids, and --propagate passes an entry meant for
files through a subdirectory without letting it act there."""

import pytest

from conftest import (DENY, FILE_INHERIT, FULL_SET, INHERIT_ONLY, INHERITED,
                      READ_DATA, WRITE_DATA, named_group, owner, user, value)

R, W = READ_DATA, WRITE_DATA
USAGE = (b"usage: setnfs4acl [-R] [--propagate] [--test] [--numeric] operation file ...\n"
         b"       setnfs4acl [--test] [--numeric] --restore=FILE\n")


def invalid(field, text, kind="user"):
    return (f'{field} field: "{text}" names no {kind}'
            " (an id is 0 to 4294967294, or -2147483648 to -2)")


@pytest.mark.parametrize("option, entry, message", [
    # 2^32 would be root, 2^32 + 1000 alice.
    ("-m", "user:4294967296:r::allow", invalid("name", "4294967296")),
    ("-m", "user:4294968296:r::allow", invalid("name", "4294968296")),
    ("-m", "user:+0:r::allow", invalid("name", "+0")),
    ("-s", "group:-1:r::allow", invalid("name", "-1", "group")),
    ("-s", "group:-2147483649:r::allow", invalid("name", "-2147483649", "group")),
    # The id of the -i form follows the same rules.
    ("-m", "user:alice:r::allow:4294967296", invalid("id", "4294967296")),
])
def test_a_number_that_names_no_id_is_refused(tree, option, entry, message):
    tree.file("f", value(0, [owner(FULL_SET)]))
    before = tree.snapshot("f")
    assert tree.set(option, entry, "f") == (
        1, b"", f'setnfs4acl: {option}: entry "{entry}": {message}\n'.encode() + USAGE)
    assert tree.snapshot("f") == before


def test_a_blank_before_a_number_in_a_file_is_refused(tree):
    tree.file("f", value(0, [owner(FULL_SET)]))
    before = tree.snapshot("f")
    assert tree.set("--set-file=-", "f", stdin=b"owner@:r::allow\nuser: 0:r::allow\n") == (
        1, b"", b'setnfs4acl: standard input: line 2: entry "user: 0:r::allow": '
        + invalid("name", " 0").encode() + b"\n" + USAGE)
    assert tree.snapshot("f") == before


# uid 1003 is named 0123, which reads as the number 123; 4711 and
# 3000000000 have no name, and getnfs4acl prints the latter as a negative.
ENTRIES = [owner(FULL_SET), user(1003, R), user(4711, R),
           named_group(3000000000, W, DENY), user(4294967294, R)]


@pytest.mark.parametrize("options", [["-i"], ["-n"], ["-n", "-i"]])
def test_a_report_reads_back_to_the_same_ids(tree, options):
    tree.file("f", value(0, ENTRIES))
    tree.file("g", value(0, [owner(R)]))
    st, report, err = tree.run(*options, "f")
    assert (st, err) == (0, b"")
    if options == ["-i"]:
        assert b"         user:0123:r-------------:-------:allow:1003\n" in report

    # The entry lines alone, into another file.
    assert tree.set("--set-file=-", "g", stdin=report) == (0, b"", b"")
    assert tree.raw("g") == value(0, ENTRIES)
    # The whole report, onto the file it came from after a change.
    assert tree.set("-s", "owner@:r::allow", "f") == (0, b"", b"")
    assert tree.set("--restore=-", stdin=report) == (0, b"", b"")
    assert tree.raw("f") == value(0, ENTRIES)


def test_propagate_passes_a_file_entry_through_a_directory(tree):
    base = [owner(FULL_SET)]
    tree.dir("d", value(0, base))
    tree.dir("d/sub", value(0, base))
    tree.file("d/sub/x", value(0, base))
    tree.file("d/y", value(0, base))

    st, out, err = tree.set("--propagate", "-m", "group:ops:w:f:deny", "d")
    assert (st, out, err) == (0, b"", b"")
    entry = named_group(1011, W, DENY, flags=FILE_INHERIT)
    assert tree.raw("d") == value(0, [entry, *base])
    # On the subdirectory it denies nothing, only passes on to its files.
    assert tree.raw("d/sub") == value(0, [*base, named_group(
        1011, W, DENY, flags=FILE_INHERIT | INHERIT_ONLY | INHERITED)])
    on_file = value(0, [*base, named_group(1011, W, DENY, flags=INHERITED)])
    assert tree.raw("d/y") == tree.raw("d/sub/x") == on_file
