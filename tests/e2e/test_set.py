# SPDX-License-Identifier: BSD-2-Clause
"""setnfs4acl: every operation, --test, and the paths on which nothing may
be written, on a mounted nfs4aclfs."""

import os

import pytest

from conftest import (AUTO_INHERIT, DENY, DIR_INHERIT, FILE_INHERIT,
                      FULL_SET, IDENTIFIER_GROUP, INHERIT_ONLY, INHERITED,
                      PROTECTED, READ_DATA, TRIVIAL, WRITE_DATA, EXECUTE,
                      everyone, group, lines, mounted, named_group, owner,
                      run, user, value)

R, W, X = READ_DATA, WRITE_DATA, EXECUTE
G = IDENTIFIER_GROUP
FD = FILE_INHERIT | DIR_INHERIT

# A file's ACL as the file system synthesises them: trivial, three entries.
BASE = [owner(FULL_SET), group(R, flags=G), everyone(R)]


def err(msg):
    return f"setnfs4acl: {msg}\n".encode()


# (arguments, starting ACL flag word, expected flag word, expected records)
# on a file "f" holding BASE; an entry file "e" holds "user:alice:rw::allow"
# and "group@:rw::allow" as getnfs4acl would print them.
ENTRY_FILE = lines(
    "# File: somewhere",
    "        user:alice:rw------------:-------:allow:1000",
    "",
    "            group@:rw------------:-------:allow",
)
FILE_CASES = {
    "set": (["-s", "user:alice:rw::allow,owner@:rwx::allow"], TRIVIAL | PROTECTED,
            PROTECTED, [user(1000, R | W), owner(R | W | X)]),
    "set, same entries": (["-s", "owner@:full_set::allow group@:r::allow "
                           "everyone@:r::allow"], TRIVIAL, TRIVIAL, BASE),
    "set-file": (["--set-file=e"], TRIVIAL, 0,
                 [user(1000, R | W), group(R | W, flags=G)]),
    "add in the middle": (["-a", "1", "u:alice:r::allow g:ops:w::deny"], TRIVIAL, 0,
                          [BASE[0], user(1000, R), named_group(1011, W, DENY), *BASE[1:]]),
    "add at the end": (["-a", "3", "user:bob:x::allow"], 0, 0,
                       [*BASE, user(1001, X)]),
    "remove": (["-x", "group@:r::allow"], TRIVIAL, 0, [BASE[0], BASE[2]]),
    "remove, several": (["--remove=everyone@:r::allow,owner@:full_set::allow"], 0, 0,
                        [BASE[1]]),
    "remove at": (["-x", "0"], AUTO_INHERIT, AUTO_INHERIT, BASE[1:]),
    "remove-file": (["-X", "e2"], 0, 0, [BASE[0], BASE[2]]),
    "modify": (["-m", "group@:rw::allow,user:alice:r::allow,user:bob:w::deny"], TRIVIAL, 0,
               [user(1000, R), user(1001, W, DENY), BASE[0], group(R | W, flags=G), BASE[2]]),
    "modify, nothing changes": (["-m", "everyone@:r::allow"], TRIVIAL, TRIVIAL, BASE),
    "modify-file": (["-M", "e"], TRIVIAL, 0,
                    [user(1000, R | W), BASE[0], group(R | W, flags=G), BASE[2]]),
    "acl flags alone": (["--acl-flags=protected,auto-inherit"], TRIVIAL | 0x100, TRIVIAL | 0x103, BASE),
    "acl flags with an operation": (["--acl-flags=none", "-x", "2"], TRIVIAL | PROTECTED | 0x4,
                                    0, BASE[:2]),
}


def entry_files(tree):
    with open(tree.path("e"), "wb") as f:
        f.write(ENTRY_FILE)
    with open(tree.path("e2"), "wb") as f:
        f.write(b"  # comment\n            group@:r-------------:-------:allow\n")


@pytest.mark.parametrize("case", FILE_CASES, ids=list(FILE_CASES))
def test_operations_on_a_file(tree, case):
    args, flags_before, flags_after, records = FILE_CASES[case]
    entry_files(tree)
    tree.file("f", value(flags_before, BASE))
    expected = value(flags_after, records)

    # --test shows what getnfs4acl will show afterwards, and writes nothing.
    before = tree.snapshot("f")
    st, test_out, test_err = tree.set("--test", *args, "f")
    assert (st, test_err) == (0, b"")
    assert tree.snapshot("f") == before

    st, out, stderr = tree.set(*args, "f")
    assert (st, out, stderr) == (0, b"", b"")
    assert tree.raw("f") == expected
    assert test_out == tree.run("f")[1]
    if expected == value(flags_before, BASE):
        # Unchanged: not even written, so its ctime stays.
        assert tree.snapshot("f") == before


def test_group_at_matches_with_or_without_the_group_bit(tree):
    tree.file("f", value(0, [owner(R), group(R), everyone(R)]))
    assert tree.set("-m", "group@:rw::allow", "f")[0] == 0
    assert tree.set("-x", "owner@:r::allow", "f")[0] == 0
    assert tree.raw("f") == value(0, [group(R | W), everyone(R)])


def test_directory_entries_keep_inheritance(tree):
    tree.dir("d", value(0, BASE))
    st, _, stderr = tree.set("-a", "0", "group:developers:rx:fd:allow,"
                             "everyone@:r:fdi:deny", "d")
    assert (st, stderr) == (0, b"")
    assert tree.raw("d") == value(0, [named_group(1010, R | X, flags=FD),
                                      everyone(R, DENY, flags=FD | INHERIT_ONLY),
                                      *BASE])


def test_strip_gives_what_the_file_system_synthesises(tmp_path):
    with mounted(tmp_path, "-o", "acls") as m:
        for name, mode, is_dir in (("f", 0o640, False), ("d", 0o751, True), ("x", 0o527, False)):
            p = m / name
            if is_dir:
                os.mkdir(p)
            else:
                p.touch()
            os.chmod(p, mode)
            # What a file of this mode without a stored value reads as.
            os.removexattr(p, "system.nfs4_acl_xdr")
            synthesised = os.getxattr(p, "system.nfs4_acl_xdr")
            os.setxattr(p, "system.nfs4_acl_xdr", value(PROTECTED, [user(1000, R)]))
            st, _, stderr = run(["-b", name], cwd=m, program=os.environ["SETNFS4ACL"])
            assert (st, stderr) == (0, b"")
            assert os.getxattr(p, "system.nfs4_acl_xdr") == synthesised
            assert synthesised[:4] == b"\x00\x01\x00\x00"
        # Files without a stored value read as trivial: -m starts there.
        (m / "new").touch()
        os.chmod(m / "new", 0o600)
        os.removexattr(m / "new", "system.nfs4_acl_xdr")
        assert run(["-m", "user:bob:r::allow", "new"], cwd=m,
                   program=os.environ["SETNFS4ACL"])[0] == 0
        out = run(["new"], cwd=m)[1]
        assert b"# trivial_acl: false\n" in out
        assert out.endswith(lines(
            "          user:bob:r-------------:-------:allow",
            "            owner@:rw-pD-aARWcCos:-------:allow",
            "            group@:------a-R-c--s:-------:allow",
            "         everyone@:------a-R-c--s:-------:allow"))


# Failures of one file: message, status 1, value and ctime as they were.
FILE_FAILURES = {
    "position beyond": (["-a", "4", "owner@:r::allow"], "f: position 4 is beyond the 3 entries"),
    "no match": (["-x", "user:bob:r::allow,group@:r::allow"],
                 "f: no entry matches user:bob:r-------------:-------:allow"),
    "no entry there": (["-x", "3"], "f: there is no entry at position 3 of 3"),
    "nothing left": (["-x", "owner@:full_set::allow,group@:r::allow,everyone@:r::allow"],
                     "f: the ACL would have no entries left"),
    "inheritance on a file": (["-s", "owner@:r:fd:allow"],
                              "f: inheritance flags on a non-directory: "
                              "owner@:r-------------:fd-----:allow"),
    "too many": (["-a", "0", ",".join(f"user:{i}:r::allow" for i in range(126))],
                 "f: the ACL would have 129 entries, more than 128"),
}


@pytest.mark.parametrize("case", FILE_FAILURES, ids=list(FILE_FAILURES))
def test_a_failing_file_is_left_alone(tree, case):
    args, msg = FILE_FAILURES[case]
    tree.file("f", value(TRIVIAL, BASE))
    tree.file("g", value(TRIVIAL, BASE))
    before = tree.snapshot("f")
    # The next operand is still handled, and fails alike.
    st, out, stderr = tree.set(*args, "f", "g")
    assert (st, out, stderr) == (1, b"", err(msg) + err("g" + msg[1:]))
    assert tree.snapshot("f") == before


def test_files_without_an_acl_and_with_a_bad_one(tree):
    tree.file("none")
    tree.file("bad", b"\x00\x00\x00\x00\x00\x00\x00\x05" + b"\x00" * 20)
    tree.file("good", value(0, BASE))
    snap = {n: tree.snapshot(n) for n in ("none", "bad")}
    st, out, stderr = tree.set("-m", "user:alice:r::allow", "none", "missing", "bad", "good")
    assert (st, out) == (1, b"")
    assert stderr == (err("none: has no NFSv4 ACL")
                      + err("missing: No such file or directory")
                      + err("bad: the stored ACL is not valid"))
    assert {n: tree.snapshot(n) for n in ("none", "bad")} == snap
    assert tree.raw("good") == value(0, [user(1000, R), *BASE])
    # -s needs no current ACL: it writes over a missing or corrupt one.
    assert tree.set("-s", "owner@:r::allow", "none", "bad") == (0, b"", b"")
    assert tree.raw("none") == tree.raw("bad") == value(0, [owner(R)])


def test_a_named_symbolic_link_is_followed(tree):
    tree.file("target", value(0, BASE))
    tree.symlink("link", "target")
    assert tree.set("-x", "0", "link") == (0, b"", b"")
    assert tree.raw("target") == value(0, BASE[1:])


def usage_text():
    return (b"usage: setnfs4acl [-R] [--propagate] [--test] [--numeric] operation file ...\n"
            b"       setnfs4acl [--test] [--numeric] --restore=FILE\n")


# Usage errors: nothing is written, status 1; the message comes first.
USAGE_ERRORS = {
    "bad entry": (["-m", "owner@:rwx::allow,owner@:rwq::allow", "f"],
                  err('-m: entry "owner@:rwq::allow": permissions field: "q" is not a'
                      ' permission letter (rwxpDdaARWcCos, or - for none)')),
    "unknown name": (["-s", "user:nosuch:r::allow", "f"],
                     err('-s: entry "user:nosuch:r::allow": name field: no user is named "nosuch"')),
    "empty ACL": (["-s", " , ", "f"], err("-s: no ACL entries given")),
    "two operations": (["-b", "-x", "0", "f"], err("only one operation may be given")),
    "no operation": (["f"], err("no operation given")),
    "no file": (["-b"], err("no file given")),
    "bad position": (["-a", "x1", "owner@:r::allow", "f"], err('-a: invalid position "x1"')),
    "no ACL after the position": (["-a", "0"], err("-a: no ACL given after the position")),
    "huge position": (["-x", "99999999999", "f"], err("-x: position 99999999999 is too large")),
    "bad ACL flags": (["--acl-flags=protected,none", "f"],
                      err('--acl-flags: "none" is not an ACL flag (auto-inherit, protected,'
                          ' defaulted, comma-separated, or none alone)')),
    "missing entry file": (["-M", "nosuchfile", "f"], err("nosuchfile: No such file or directory")),
    "bad entry file": (["-X", "e3", "f"],
                       err('e3: line 3: entry "owner@:r::allwo": type field: "allwo" is not a type'
                           ' (allow, deny, audit or alarm)')),
    "empty entry file": (["--set-file=e4", "f"], err("e4: no ACL entries")),
    "restore with operands": (["--restore=e", "f"], err("--restore takes no file operands")),
    "restore with -R": (["-R", "--restore=e"], err("--restore does not walk trees")),
    "unknown option": (["--frobnicate", "f"], b"setnfs4acl: unrecognized option '--frobnicate'\n"),
}


@pytest.mark.parametrize("case", USAGE_ERRORS, ids=list(USAGE_ERRORS))
def test_usage_errors_write_nothing(tree, case):
    args, msg = USAGE_ERRORS[case]
    tree.file("f", value(0, BASE))
    entry_files(tree)
    with open(tree.path("e3"), "wb") as f:
        f.write(b"owner@:r::allow\n\nowner@:r::allwo\n")
    with open(tree.path("e4"), "wb") as f:
        f.write(b"# nothing\n\n")
    before = tree.snapshot("f")
    st, out, stderr = tree.set(*args)
    assert (st, out, stderr) == (1, b"", msg + usage_text())
    assert tree.snapshot("f") == before


def test_entries_from_standard_input(tree):
    tree.file("f", value(0, BASE))
    st, _, stderr = tree.set("--set-file=-", "f", stdin=b"owner@:rw::allow\n")
    assert (st, stderr) == (0, b"")
    assert tree.raw("f") == value(0, [owner(R | W)])


def test_help_and_version(tree):
    st, out, stderr = tree.set("--help")
    assert (st, stderr) == (0, b"")
    assert out.startswith(usage_text()) and b"--restore=FILE" in out
    assert tree.set("--version") == (0, b"setnfs4acl 0.3.3\n", b"")
    assert tree.run("-h")[2].startswith(b"getnfs4acl 0.3.3 ")


@pytest.mark.parametrize("args", [
    ["--numeric", "-b", "f"], ["-b", "--numeric", "f"], ["--numeric", "--restore=r"],
])
def test_numeric_without_test_is_a_usage_error(tree, args):
    tree.file("f", value(0, BASE))
    before = tree.raw("f")
    st, out, stderr = tree.set(*args)
    assert (st, out) == (1, b"")
    assert stderr == b"setnfs4acl: --numeric goes only with --test\n" + usage_text()
    assert tree.raw("f") == before


def test_test_output_numeric_and_write_errors(tree):
    tree.file("f", value(0, BASE))
    st, out, _ = tree.set("--test", "--numeric", "-a", "0", "user:alice:r::allow", "f")
    assert st == 0
    assert b"         user:1000:r-------------:-------:allow\n" in out
    st, out, _ = tree.set("--test", "-a", "0", "user:alice:r::allow", "f")
    assert b"        user:alice:r-------------:-------:allow\n" in out
    # A report that cannot be written is a failure.
    with open("/dev/full", "wb") as full:
        import subprocess
        proc = subprocess.run(
            [os.environ["SETNFS4ACL"], "--test", "-b", "f"], cwd=tree.root,
            stdout=full, stderr=subprocess.PIPE,
            env={"LC_ALL": "C", "PATH": os.environ.get("PATH", "")})
    assert proc.returncode == 1
    assert proc.stderr == err("stdout: No space left on device")
