# SPDX-License-Identifier: BSD-2-Clause
"""The commands against Samba's nfs4acl_xattr, which stores and reads the
same value: each reads what the other writes, entry for entry."""

import os

import pytest

from conftest import agree, e2e, parse_json, parse_text

OWN = "REVISION:1,OWNER:S-1-22-1-1000,GROUP:S-1-22-2-100"
ENTRIES_128 = ",".join(f"ACL:S-1-22-{1 + i % 2}-{2000 + i}:{('ALLOWED', 'DENIED')[i % 3 == 0]}"
                       f"/0x0/0x{1 + i:x}" for i in range(128))


@pytest.mark.parametrize("kind, how, acl", [
    ("file", "set", "ACL:S-1-22-1-1001:DENIED/0x0/0x3,ACL:S-1-22-2-1010:ALLOWED/0x0/READ,"
                    "ACL:S-1-22-1-1000:ALLOWED/0x0/FULL,ACL:S-1-22-2-100:ALLOWED/0x0/CHANGE,"
                    "ACL:S-1-1-0:ALLOWED/0x0/0x120089,ACL:S-1-22-2-1011:DENIED/0x0/0x10000"),
    ("dir", "set", "ACL:S-1-22-1-1001:DENIED/OI|CI/0x6,ACL:S-1-22-2-1010:ALLOWED/OI|CI|IO/READ,"
                   "ACL:S-1-3-0:ALLOWED/OI|CI|IO/FULL,ACL:S-1-3-1:ALLOWED/CI|IO/CHANGE,"
                   "ACL:S-1-22-1-1002:ALLOWED/OI|NP/0x1,ACL:S-1-22-1-1003:ALLOWED/CI|NP|IO/0x20,"
                   "ACL:S-1-1-0:ALLOWED/0x10/READ,ACL:S-1-22-2-100:ALLOWED/0x13/0x1f01bf"),
    # Flags that only SDDL carries: protected (P), auto-inherited (AI, with
    # AR to ask for it).
    ("dir", "sddl", "D:PAIAR(D;OICI;0x3;;;S-1-22-1-1001)(A;CIIO;0x1301bf;;;S-1-3-0)"
                    "(A;;0x1f01ff;;;S-1-22-1-1000)(A;OICIIONP;0x21;;;S-1-22-2-1010)"
                    "(A;ID;0x1;;;S-1-1-0)"),
    ("file", "sddl", "D:P(A;;0x1f01ff;;;S-1-22-1-1000)(A;;0x120089;;;S-1-1-0)"),
    ("file", "sddl", "D:AIAR(A;ID;0x1f01ff;;;S-1-22-1-1000)(A;ID;0x120089;;;S-1-22-2-1012)"),
    ("file", "set", ENTRIES_128),
])
def test_samba_writes_getnfs4acl_reads(tree, kind, how, acl):
    name = tree.file("f", uid=1000, gid=100) if kind == "file" else \
        tree.dir("d", uid=1000, gid=100)
    if how == "set":
        tree.cacls(name, "--set", f"{OWN},{acl}")
    else:
        tree.sddl(name, "O:S-1-22-1-1000G:S-1-22-2-100" + acl)
    control, aces = agree(tree, name)
    # What was asked is what is stored, whatever the canonical order
    # Samba puts the entries in (denials first).
    assert len(aces) == acl.count("ACL:") + acl.count("(")
    if how == "sddl":
        head = acl.split("(")[0]
        assert (bool(control & 0x1000), bool(control & 0x400)) == ("P" in head, "AI" in head)
    # Samba never sets the trivial mark.
    assert b"# trivial_acl: false\n" in tree.run("-n", name)[1]


def test_samba_marks_groups(tree):
    # Named groups and group@ carry the identifier-group bit, CREATOR
    # GROUP (group@ inherit-only) does not; users never.
    name = tree.dir("d", uid=1000, gid=100)
    tree.cacls(name, "--set", f"{OWN},ACL:S-1-22-2-1010:ALLOWED/0x0/0x1,"
               "ACL:S-1-22-1-1020:ALLOWED/0x0/0x1,ACL:S-1-22-2-100:ALLOWED/0x0/0x1,"
               "ACL:S-1-3-1:ALLOWED/CI|IO/0x1")
    raw = tree.raw(name)
    assert len(raw) == 8 + 4 * 20
    words = [int.from_bytes(raw[i:i + 4], "big") for i in range(8, len(raw), 4)]
    # (who_flags, who, flags) of each entry.
    got = {(words[i + 2], words[i + 4], words[i + 1]) for i in range(0, len(words), 5)}
    assert got == {(0, 1010, e2e.IDENTIFIER_GROUP), (0, 1020, 0),
                   (e2e.WHO_SPECIAL, e2e.GROUP, e2e.IDENTIFIER_GROUP),
                   (e2e.WHO_SPECIAL, e2e.GROUP, e2e.DIR_INHERIT | e2e.INHERIT_ONLY)}


START = "owner@:rwaRcs::allow,group:1010:rx:fd:allow,user:1001:w::deny,everyone@:r::allow"


@pytest.mark.parametrize("args", [
    ["-s", "user:1002:rwx:fdn:deny,owner@:full_set:fd:allow,group@:rx:di:allow,"
           "everyone@:r:f:allow,group:1011:rwpD:I:allow"],
    ["-m", "group:1010:rwxpd:fd:allow,user:1003:r:d:allow"],
    ["-x", "1"],
    ["-x", "user:1001:w::deny"],
    ["--acl-flags=auto-inherit,protected,defaulted"],
    ["--acl-flags=protected", "-m", "everyone@:rx::allow"],
    ["-b"],
    ["-s", ",".join(f"{('user', 'group')[i % 2]}:{3000 + i}:r::{('allow', 'deny')[i % 5 == 0]}"
                    for i in range(128))],
])
def test_setnfs4acl_writes_samba_reads(tree, args):
    name = tree.dir("d", uid=1000, gid=100, mode=0o750)
    assert tree.set("-s", START, name)[0] == 0
    before = tree.read(name)
    assert tree.set(*args, name) == (0, b"", b"")
    assert tree.read(name) != before
    agree(tree, name)


def test_propagate_samba_reads(tree):
    top = tree.dir("top", uid=1000, gid=100)
    tree.dir("top/sub", uid=1000, gid=100)
    tree.file("top/sub/f", uid=1000, gid=100)
    tree.file("top/f", uid=1000, gid=100, acl=e2e.value(0, [e2e.user(1005, e2e.READ_DATA)]))
    status, _, err = tree.set("--propagate", "-s",
                              "owner@:full_set:fd:allow,group:1010:rx:f:allow,"
                              "user:1001:rwx:d:deny,everyone@:r:fdn:allow", top)
    assert (status, err) == (0, b"")
    for name in ("top", "top/sub", "top/sub/f", "top/f"):
        agree(tree, name)
    # The file's own entry first, then those it inherits.
    assert tree.read("top/f")[3][0] == ("S-1-22-1-1005", 0, 0, e2e.READ_DATA)


def test_backup_and_restore_as_samba_sees_it(tree):
    tree.dir("share", uid=1000, gid=100)
    for name in ("share/a", "share/a/b"):
        tree.dir(name, uid=1000, gid=100)
    for name in ("share/x", "share/a/y", "share/a/b/z"):
        tree.file(name, uid=1000, gid=100)
    tree.sddl("share", "O:S-1-22-1-1000G:S-1-22-2-100D:PAIAR(A;OICI;0x1f01ff;;;S-1-22-1-1000)"
              "(D;OICI;0x6;;;S-1-22-1-1001)(A;CIIO;0x1200a9;;;S-1-3-1)")
    tree.cacls("share/a", "--set", f"{OWN},ACL:S-1-22-2-1010:ALLOWED/OI|CI/CHANGE,"
               "ACL:S-1-1-0:ALLOWED/0x10/READ")
    tree.cacls("share/a/b", "--set", f"{OWN},ACL:S-1-22-1-1002:DENIED/OI|IO/0x40")
    tree.cacls("share/x", "--set", f"{OWN},ACL:S-1-22-1-1000:ALLOWED/0x0/FULL")
    tree.cacls("share/a/y", "--set", f"{OWN},{ENTRIES_128}")
    tree.sddl("share/a/b/z", "O:S-1-22-1-1000G:S-1-22-2-100D:AIAR(A;ID;0x120089;;;S-1-1-0)")
    names = ["share", "share/a", "share/a/b", "share/x", "share/a/y", "share/a/b/z"]
    seen = {n: tree.cacls(n).stdout for n in names}

    status, backup, err = tree.run("-R", "-j", "share")
    assert (status, err) == (0, b"")
    assert len(backup.splitlines()) == len(names)
    (tree.root / "backup.json").write_bytes(backup)
    assert tree.set("-R", "-s", "everyone@:full_set::allow", "share")[0] == 0
    assert tree.set("-R", "--acl-flags=none", "share")[0] == 0
    os.removexattr(tree.path("share/a/y"), e2e.XATTR)
    assert all(tree.cacls(n).stdout != seen[n] for n in names)

    assert tree.set("--restore=backup.json") == (0, b"", b"")
    assert {n: tree.cacls(n).stdout for n in names} == seen


def _uninherited(line):
    who, perms, flags, type_ = line.rsplit(":", 3)
    return f"{who}:{perms}:{flags[:6]}-:{type_}"


def _split_creators(lines):
    """propagate's owner@ entries inheritable on a directory, as Samba
    writes them: one for the directory itself, one inherit-only copy."""
    out = []
    for line in lines:
        who, perms, flags, type_ = line.rsplit(":", 3)
        if who.strip() == "owner@" and flags[0:2] != "--" and flags[2] == "-":
            out.append(f"{who}:{perms}:------{flags[6]}:{type_}")
            out.append(f"{who}:{perms}:{flags[:2]}i---{flags[6]}:{type_}")
        else:
            out.append(line)
    return out


@pytest.mark.parametrize("auto_inherit", [False, True])
def test_samba_inherits_as_propagate_does(tree, auto_inherit):
    # Each principal appears once: file-only, directory-only, both, not to
    # be propagated, inherit-only and not inheritable.  group@ is left out:
    # the client logs in as root from the passdb, and a directory it makes
    # gets no entry for its own group from an inheritable group@.
    acl = ("owner@:full_set:fd:allow,group:1010:rw:f:allow,user:1001:rwx:d:deny,"
           "everyone@:r:fdn:allow,user:1002:r:fi:allow,user:1003:w::allow,"
           "group:1011:rxc:di:allow")
    flags = "auto-inherit" if auto_inherit else "none"
    for parent in ("smb", "set"):
        tree.dir(parent, uid=1000, gid=100)
        assert tree.set(f"--acl-flags={flags}", "-s", acl, parent)[0] == 0
    local = tree.root / "upload"
    local.write_bytes(b"x\n")
    d = tree.share_dir.replace("/", "\\")
    tree.samba.client(f"mkdir {d}\\smb\\sub; mkdir {d}\\smb\\sub\\deeper; "
                      f"put {local} {d}\\smb\\file; put {local} {d}\\smb\\sub\\file")
    for name in ("sub", "sub/deeper"):
        tree.dir(f"set/{name}")
    for name in ("file", "sub/file"):
        tree.file(f"set/{name}")
    assert tree.set("--propagate", "set") == (0, b"", b"")

    for name in ("sub", "sub/deeper", "file", "sub/file"):
        by_samba = parse_text(tree.run("-n", f"smb/{name}")[1])
        by_set = tree.run("-nq", f"set/{name}")[1].decode().splitlines()
        got = tree.run("-nq", f"smb/{name}")[1].decode().splitlines()
        is_dir = os.path.isdir(tree.path(f"set/{name}"))
        # Samba marks what it inherited only below an auto-inherited ACL,
        # and carries the flag down; propagate marks every inherited entry
        # and leaves the flag alone.
        if not auto_inherit:
            by_set = [_uninherited(line) for line in by_set]
        assert got == (_split_creators(by_set) if is_dir else by_set), name
        assert by_samba[2] == ({"auto-inherit"} if auto_inherit else set())
        assert parse_text(tree.run("-n", f"set/{name}")[1])[2] == set()
        # A file-only entry reaches a directory as inherit-only.
        if is_dir:
            assert f"        group:1010:rw------------:f-i---{'I' if auto_inherit else '-'}" \
                ":allow" in got


# --- where the two disagree ---------------------------------------------------

def test_empty_dacl(tree):
    # Samba stores a DACL of no entries as a value of no entries, which
    # getnfs4acl refuses as too short; Samba reads it back as no access.
    name = tree.file("f", uid=1000, gid=100)
    tree.sddl(name, "O:S-1-22-1-1000G:S-1-22-2-100D:")
    assert tree.raw(name) == bytes(8)
    assert tree.read(name)[3] == []
    assert tree.run("-n", name) == (255, b"", b"xattr size: 8 is invalid\n" + e2e.LOAD_FAILED)
    assert tree.run("-R", "-n", ".") == (
        255, b"", e2e.warning("./f: the stored ACL is not valid: xattr size: 8 is invalid"))


def test_more_than_128_entries(tree):
    name = tree.file("f", uid=1000, gid=100)
    tree.cacls(name, "--set", f"{OWN},{ENTRIES_128},ACL:S-1-1-0:ALLOWED/0x0/READ")
    assert len(tree.raw(name)) == 8 + 129 * 20
    assert len(tree.read(name)[3]) == 129
    assert tree.run("-n", name) == (255, b"", e2e.LOAD_FAILED)
    assert tree.run("-R", "-j", ".") == (255, b"", e2e.warning("./f: the stored ACL is not valid"))


def test_mask_bits_beyond_the_full_set(tree):
    # Samba drops them when it writes ...
    name = tree.file("f", uid=1000, gid=100)
    tree.cacls(name, "--set", f"{OWN},ACL:S-1-22-1-1001:ALLOWED/0x0/0x821f03ff")
    assert tree.raw(name) == e2e.value(0, [e2e.user(1001, e2e.FULL_SET)])
    # ... and lists them when it reads; getnfs4acl does not print them.
    extra = 0x80000000 | 0x02000000 | 0x200
    tree.set_acl(name, e2e.value(0, [e2e.user(1001, e2e.FULL_SET | extra)]))
    assert tree.read(name)[3] == [("S-1-22-1-1001", 0, 0, e2e.FULL_SET | extra)]
    for opt, parse in (("-n", parse_text), ("-j", parse_json)):
        status, out, err = tree.run(opt, name)
        assert (status, err) == (0, b"")
        assert parse(out)[3] == [("user", 1001, e2e.FULL_SET, 0, "allow")]

