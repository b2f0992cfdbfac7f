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
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tools", "pylib"))
from acl_value import (ALLOW, AUDIT, DENY, EVERYONE, GROUP,  # noqa: E402
                       IDENTIFIER_GROUP, INHERITED, OWNER, SUCCESSFUL,
                       WHO_SPECIAL, value)

# The ACLs of bench/bench_acl.cpp (kept equal by hand): type, flags,
# who_flags, access_mask, who.
SPECIAL8 = [
    (ALLOW, 0, WHO_SPECIAL, 0x1F01FF, OWNER),
    (DENY, 0, WHO_SPECIAL, 0x000006, GROUP),
    (ALLOW, 0, WHO_SPECIAL, 0x1200A9, GROUP),
    (DENY, 0, WHO_SPECIAL, 0x0C0116, EVERYONE),
    (ALLOW, 0, WHO_SPECIAL, 0x120089, EVERYONE),
    (ALLOW, INHERITED, WHO_SPECIAL, 0x1301FF, OWNER),
    (ALLOW, INHERITED, WHO_SPECIAL, 0x0200A8, GROUP),
    (AUDIT, SUCCESSFUL, WHO_SPECIAL, 0x010002, EVERYONE),
]

# Six of the eight entries name users and groups.
NAMED8 = [
    (ALLOW, 0, 0, 0x1301FF, 5001),
    (ALLOW, 0, WHO_SPECIAL, 0x1F01FF, OWNER),
    (ALLOW, IDENTIFIER_GROUP, 0, 0x1200A9, 6001),
    (DENY, 0, 0, 0x000006, 5002),
    (ALLOW, IDENTIFIER_GROUP, 0, 0x1200A9, 6003),
    (ALLOW, IDENTIFIER_GROUP | INHERITED, 0, 0x0200A8, 6002),
    (ALLOW, 0, 0, 0x120089, 5003),
    (ALLOW, 0, WHO_SPECIAL, 0x120089, EVERYONE),
]


def pattern_value(pattern, shift):
    """The stored value; named ids move on with shift, within the ids of
    tests/data/passwd (5001-5008) and tests/data/group (6001-6004)."""
    records = []
    for type_, flags, who_flags, mask, who in pattern:
        if not who_flags & WHO_SPECIAL:
            base, span = (6001, 4) if flags & IDENTIFIER_GROUP else (5001, 8)
            who = base + (who - base + shift) % span
        records.append((type_, flags, who_flags, mask, who))
    return value(0, records)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip())
    root, count, attr, list_special, list_named = sys.argv[1:]
    count = int(count)
    width = max(5, len(str(count - 1)))
    os.umask(0o022)
    special = pattern_value(SPECIAL8, 0)
    for prefix, listing in (("s", list_special), ("n", list_named)):
        names = []
        for i in range(count):
            name = f"{prefix}{i:0{width}d}"
            fd = os.open(os.path.join(root, name),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                os.setxattr(fd, attr, special if prefix == "s"
                            else pattern_value(NAMED8, i))
            finally:
                os.close(fd)
            names.append(name)
        with open(listing, "wb") as f:
            f.write(b"".join(n.encode() + b"\0" for n in names))


if __name__ == "__main__":
    main()
