#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Lays out the demo tree described by tree.txt under a mounted nfs4aclfs.

usage: make_tree.py TREE_FILE MOUNTPOINT

Each ACL is encoded as the file system stores it in "system.nfs4_acl_xdr":
the ACL flag word, the entry count, and five big-endian words per entry.
"""
import os
import struct
import sys

# The passwd and group files that the tests and the benchmarks use too.
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    os.pardir, "tests", "data")

PERM_LETTERS = {
    "r": 0x1, "w": 0x2, "x": 0x20, "p": 0x4, "D": 0x40, "d": 0x10000,
    "a": 0x80, "A": 0x100, "R": 0x8, "W": 0x10, "c": 0x20000,
    "C": 0x40000, "o": 0x80000, "s": 0x100000,
}
FLAG_LETTERS = {"f": 0x1, "d": 0x2, "i": 0x8, "n": 0x4, "S": 0x10,
                "F": 0x20, "I": 0x80}
TYPES = {"allow": 0, "deny": 1, "audit": 2, "alarm": 3}
SPECIAL = {"owner@": 1, "group@": 2, "everyone@": 3}
ACL_FLAGS = {"none": 0, "auto-inherit": 0x1, "protected": 0x2,
             "defaulted": 0x4, "trivial": 0x10000}
IDENTIFIER_GROUP = 0x40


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


def encode_entry(text):
    fields = text.split(":")
    if fields[0] in SPECIAL:
        who_flags, who, flags = 1, SPECIAL[fields[0]], 0
        perms, eflags, etype = fields[1:]
    else:
        kind, name, perms, eflags, etype = fields
        table = GROUPS if kind == "group" else USERS
        who_flags = 0
        who = int(name) if name.isdigit() else table[name]
        flags = IDENTIFIER_GROUP if kind == "group" else 0
    flags |= letters(eflags, FLAG_LETTERS)
    return struct.pack(">5I", TYPES[etype], flags, who_flags,
                       letters(perms, PERM_LETTERS), who)


def encode_acl(aclflags, entries):
    flag_word = 0
    for word in aclflags.split(","):
        flag_word |= ACL_FLAGS[word]
    records = [encode_entry(e) for e in entries.split(",")]
    return struct.pack(">II", flag_word, len(records)) + b"".join(records)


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
            os.setxattr(full, "system.nfs4_acl_xdr", encode_acl(*rest))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    main(sys.argv[1], sys.argv[2])
