#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Makes the files that bench/e2e reads: COUNT files with an 8-entry ACL of
special principals (sNNNNN) and COUNT with named users and groups
(nNNNNN) in ROOT, the value set through the attribute ATTR, and writes the
NUL-separated operand lists (relative to ROOT) to LIST_SPECIAL and
LIST_NAMED.

usage: make_files.py ROOT COUNT ATTR LIST_SPECIAL LIST_NAMED
"""
import os
import struct
import sys

SPECIAL = 1  # who_flags of a special principal
GROUP = 0x40  # flags bit of a group principal
INHERITED = 0x80
SUCCESSFUL_ACCESS = 0x10
OWNER, GROUP_AT, EVERYONE = 1, 2, 3
ALLOW, DENY, AUDIT = 0, 1, 2

# The ACLs of bench/bench_acl.cpp (kept equal by hand): type, flags,
# who_flags, access_mask, who.
SPECIAL8 = [
    (ALLOW, 0, SPECIAL, 0x1F01FF, OWNER),
    (DENY, 0, SPECIAL, 0x000006, GROUP_AT),
    (ALLOW, 0, SPECIAL, 0x1200A9, GROUP_AT),
    (DENY, 0, SPECIAL, 0x0C0116, EVERYONE),
    (ALLOW, 0, SPECIAL, 0x120089, EVERYONE),
    (ALLOW, INHERITED, SPECIAL, 0x1301FF, OWNER),
    (ALLOW, INHERITED, SPECIAL, 0x0200A8, GROUP_AT),
    (AUDIT, SUCCESSFUL_ACCESS, SPECIAL, 0x010002, EVERYONE),
]

# Six of the eight entries name users and groups.
NAMED8 = [
    (ALLOW, 0, 0, 0x1301FF, 5001),
    (ALLOW, 0, SPECIAL, 0x1F01FF, OWNER),
    (ALLOW, GROUP, 0, 0x1200A9, 6001),
    (DENY, 0, 0, 0x000006, 5002),
    (ALLOW, GROUP, 0, 0x1200A9, 6003),
    (ALLOW, GROUP | INHERITED, 0, 0x0200A8, 6002),
    (ALLOW, 0, 0, 0x120089, 5003),
    (ALLOW, 0, SPECIAL, 0x120089, EVERYONE),
]


def value(pattern, shift):
    """The stored value; named ids move on with shift, within the ids of
    tests/data/passwd (5001-5008) and tests/data/group (6001-6004)."""
    out = struct.pack(">II", 0, len(pattern))
    for type_, flags, who_flags, mask, who in pattern:
        if not who_flags & SPECIAL:
            base, span = (6001, 4) if flags & GROUP else (5001, 8)
            who = base + (who - base + shift) % span
        out += struct.pack(">5I", type_, flags, who_flags, mask, who)
    return out


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip())
    root, count, attr, list_special, list_named = sys.argv[1:]
    count = int(count)
    width = max(5, len(str(count - 1)))
    os.umask(0o022)
    special = value(SPECIAL8, 0)
    for prefix, listing in (("s", list_special), ("n", list_named)):
        names = []
        for i in range(count):
            name = f"{prefix}{i:0{width}d}"
            fd = os.open(os.path.join(root, name),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                os.setxattr(fd, attr,
                            special if prefix == "s" else value(NAMED8, i))
            finally:
                os.close(fd)
            names.append(name)
        with open(listing, "wb") as f:
            f.write(b"".join(n.encode() + b"\0" for n in names))


if __name__ == "__main__":
    main()
