#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Lays out the demo tree described by tree.txt under a mounted nfs4aclfs.

usage: make_tree.py TREE_FILE MOUNTPOINT

Each ACL is encoded as the file system stores it in "system.nfs4_acl_xdr":
the ACL flag word, the entry count, and five big-endian words per entry.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tools", "pylib"))
from acl_value import (  # noqa: E402
    ALARM, ALLOW, APPEND_DATA, AUDIT, AUTO_INHERIT, DEFAULTED, DELETE,
    DELETE_CHILD, DENY, DIR_INHERIT, EVERYONE, EXECUTE, FAILED, FILE_INHERIT,
    GROUP, IDENTIFIER_GROUP, INHERIT_ONLY, INHERITED, NO_PROPAGATE, OWNER,
    PROTECTED, READ_ACL, READ_ATTRIBUTES, READ_DATA, READ_XATTR, SUCCESSFUL,
    SYNCHRONIZE, TRIVIAL, WHO_SPECIAL, WRITE_ACL, WRITE_ATTRIBUTES,
    WRITE_DATA, WRITE_OWNER, WRITE_XATTR, XATTR, value)

# The passwd and group files that the tests and the benchmarks use too.
DATA = os.path.join(HERE, os.pardir, "tests", "data")

PERM_LETTERS = {
    "r": READ_DATA, "w": WRITE_DATA, "x": EXECUTE, "p": APPEND_DATA,
    "D": DELETE_CHILD, "d": DELETE, "a": READ_ATTRIBUTES,
    "A": WRITE_ATTRIBUTES, "R": READ_XATTR, "W": WRITE_XATTR, "c": READ_ACL,
    "C": WRITE_ACL, "o": WRITE_OWNER, "s": SYNCHRONIZE,
}
FLAG_LETTERS = {"f": FILE_INHERIT, "d": DIR_INHERIT, "i": INHERIT_ONLY,
                "n": NO_PROPAGATE, "S": SUCCESSFUL, "F": FAILED,
                "I": INHERITED}
TYPES = {"allow": ALLOW, "deny": DENY, "audit": AUDIT, "alarm": ALARM}
SPECIAL = {"owner@": OWNER, "group@": GROUP, "everyone@": EVERYONE}
ACL_FLAGS = {"none": 0, "auto-inherit": AUTO_INHERIT, "protected": PROTECTED,
             "defaulted": DEFAULTED, "trivial": TRIVIAL}


def ids(name):
    """Name-to-id map of the passwd or group file; its names need not be
    UTF-8, so they are kept as the file system would pass them."""
    with open(os.path.join(DATA, name), "rb") as f:
        return {os.fsdecode(line.split(b":")[0]): int(line.split(b":")[2])
                for line in f if line.strip()}


USERS, GROUPS = ids("passwd"), ids("group")


def letters(text, table):
    bits = 0
    for ch in text:
        if ch != "-":
            bits |= table[ch]
    return bits


def entry_record(text):
    fields = text.split(":")
    if fields[0] in SPECIAL:
        who_flags, who, flags = WHO_SPECIAL, SPECIAL[fields[0]], 0
        perms, eflags, etype = fields[1:]
    else:
        kind, name, perms, eflags, etype = fields
        table = GROUPS if kind == "group" else USERS
        who_flags = 0
        who = int(name) if name.isdigit() else table[name]
        flags = IDENTIFIER_GROUP if kind == "group" else 0
    flags |= letters(eflags, FLAG_LETTERS)
    return (TYPES[etype], flags, who_flags, letters(perms, PERM_LETTERS), who)


def encode_acl(aclflags, entries):
    flag_word = 0
    for word in aclflags.split(","):
        flag_word |= ACL_FLAGS[word]
    return value(flag_word, [entry_record(e) for e in entries.split(",")])


def main(tree_file, mount):
    os.umask(0)
    with open(tree_file) as f:
        lines = [line.split() for line in f
                 if line.strip() and not line.startswith("#")]
    for path, kind, mode, uid, gid, *rest in lines:
        full = os.path.join(mount, path)
        if kind == "link":
            os.symlink(rest[-1], full)
            continue
        # Created with their final mode, which the file system's
        # inherited ACL is computed from.
        if kind == "dir":
            os.mkdir(full, int(mode, 8))
        else:
            fd = os.open(full, os.O_CREAT | os.O_WRONLY, int(mode, 8))
            os.write(fd, b"demo file %s\n" % path.encode())
            os.close(fd)
        os.chown(full, int(uid), int(gid))
        os.chmod(full, int(mode, 8))
        if rest != ["inherit"]:
            os.setxattr(full, XATTR, encode_acl(*rest))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    main(sys.argv[1], sys.argv[2])
