# SPDX-License-Identifier: BSD-2-Clause
"""nfs4aclfs -o acls keeps an ACL for every file: files without a stored
value read as the trivial ACL of their mode, and new files and directories
inherit from their parent directory's ACL."""
import os

import pytest

from conftest import (AUDIT, DENY, DIR_INHERIT, FILE_INHERIT, INHERIT_ONLY,
                      NO_PROPAGATE, SUCCESSFUL, XATTR, everyone, header,
                      lines, mounted, named_group, owner, run, user, value)


@pytest.fixture(scope="module")
def acl_mount(tmp_path_factory):
    with mounted(tmp_path_factory.mktemp("nfs4aclfs-acls"), "-o", "acls") as m:
        yield m


def make(path, mode, is_dir=False):
    if is_dir:
        os.mkdir(path, mode)
    else:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, mode))
    os.chmod(path, mode)  # whatever the umask took away


# The parent's entries and what each kind of child inherits from them.
PARENT = value(0, [
    owner(0x1F01FF, flags=FILE_INHERIT | DIR_INHERIT),
    named_group(1010, 0x1200A9, flags=FILE_INHERIT | DIR_INHERIT),
    user(1000, 0x6, DENY, flags=FILE_INHERIT | INHERIT_ONLY),
    everyone(0x20089, flags=DIR_INHERIT | NO_PROPAGATE),
    everyone(0x1F01FF, AUDIT, flags=FILE_INHERIT | DIR_INHERIT | SUCCESSFUL),
    everyone(0x1, flags=0),
])

FILE_0640 = lines(
    "            owner@:rwxpDdaARWcCos:------I:allow",
    "  group:developers:r-x---a-R-c--s:------I:allow",
    "        user:alice:-w-p----------:------I:deny",
    "            owner@:rw-pD-aARWcCos:-------:allow",
    "            group@:r-----a-R-c--s:-------:allow",
    "         everyone@:------a-R-c--s:-------:allow",
)

DIR_0750 = lines(
    "            owner@:rwxpDdaARWcCos:fd----I:allow",
    "  group:developers:r-x---a-R-c--s:fd----I:allow",
    "        user:alice:-w-p----------:f-i---I:deny",
    "         everyone@:r-----a-R-c---:------I:allow",
    "            owner@:rwxpD-aARWcCos:-------:allow",
    "            group@:r-x---a-R-c--s:-------:allow",
    "         everyone@:------a-R-c--s:-------:allow",
)


def test_new_files_and_directories_inherit(acl_mount):
    base = acl_mount / "inherit"
    make(base, 0o755, is_dir=True)
    os.setxattr(base, XATTR, PARENT)
    make(base / "file", 0o640)
    make(base / "sub", 0o750, is_dir=True)
    make(base / "sub" / "deeper", 0o640)

    status, out, err = run(["-q", "file", "sub", "sub/deeper"], cwd=base)
    # The grandchild inherits through the child, whose copies kept their
    # inheritance flags (the file-only one as inherit-only, denying the
    # child nothing); the no-propagate entry stopped at the child.
    assert (status, err) == (0, b"")
    assert out == FILE_0640 + DIR_0750 + FILE_0640


def test_a_file_without_a_value_reads_as_its_mode(acl_mount):
    # Made in the backing tree, behind the file system's back: no value.
    backing = acl_mount.parent / "backing"
    for name, mode, kind in (("plain", 0o754, "0o100754"), ("none", 0, "0o100000")):
        make(backing / name, mode)
    os.mkdir(backing / "dir", 0o527)
    os.chmod(backing / "dir", 0o527)

    status, out, err = run(["plain", "none", "dir"], cwd=acl_mount)
    assert (status, err) == (0, b"")
    assert out == (
        header("plain", mode="0o100754", trivial="true") + lines(
            "            owner@:rwxpD-aARWcCos:-------:allow",
            "            group@:r-x---a-R-c--s:-------:allow",
            "         everyone@:r-----a-R-c--s:-------:allow")
        + header("none", mode="0o100000", trivial="true") + lines(
            "            owner@:------aARWcCos:-------:allow",
            "            group@:------a-R-c--s:-------:allow",
            "         everyone@:------a-R-c--s:-------:allow")
        + header("dir", mode="0o40527", trivial="true") + lines(
            "            owner@:r-x-----------:-------:allow",
            "            owner@:-w-pD---------:-------:deny",
            "            group@:r-x-----------:-------:deny",
            "            owner@:r-x---aARWcCos:-------:allow",
            "            group@:-w-pD-a-R-c--s:-------:allow",
            "         everyone@:rwxpD-a-R-c--s:-------:allow"))


def test_stored_values_still_come_back_as_given(acl_mount):
    path = acl_mount / "corrupt"
    make(path, 0o644)
    os.setxattr(path, XATTR, b"\0" * 9)
    assert os.getxattr(path, XATTR) == b"\0" * 9
    status, out, err = run(["corrupt"], cwd=acl_mount)
    assert (status, out) == (255, b"")
    assert err == b"xattr size: 9 is invalid\ngetnfs4acl: acl_nfs4_xattr_load() failed\n"
