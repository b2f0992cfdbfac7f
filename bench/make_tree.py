#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Makes the tree that bench/e2e_fast walks: ROOT/t/d0..d9/s0..s9, each
leaf directory with COUNT/100 files (at least one), every file with the
8-entry ACL of special principals of make_files.py and every directory
with a 3-entry inheritable one, set through the attribute ATTR; and writes
the NUL-separated list of the paths (relative to ROOT) in the order
getnfs4acl -R prints them to LIST.

usage: make_tree.py ROOT COUNT ATTR LIST
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_files import SPECIAL8, pattern_value  # noqa: E402
from acl_value import (ALLOW, DIR_INHERIT, EVERYONE, FILE_INHERIT,  # noqa: E402
                       OWNER, WHO_SPECIAL, value)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    root, count, attr, listing = sys.argv[1:]
    per_leaf = max(1, int(count) // 100)
    os.umask(0o022)
    file_acl = pattern_value(SPECIAL8, 0)
    inherit = FILE_INHERIT | DIR_INHERIT
    dir_acl = value(0, [(ALLOW, inherit, WHO_SPECIAL, 0x1F01FF, OWNER),
                        (ALLOW, inherit, WHO_SPECIAL, 0x1200A9, EVERYONE),
                        (ALLOW, 0, WHO_SPECIAL, 0x120089, EVERYONE)])
    paths = []

    def mkdir(rel):
        os.mkdir(os.path.join(root, rel))
        os.setxattr(os.path.join(root, rel), attr, dir_acl)
        paths.append(rel)

    mkdir("t")
    for d in range(10):
        mkdir(f"t/d{d}")
        for s in range(10):
            mkdir(f"t/d{d}/s{s}")
            for j in range(per_leaf):
                rel = f"t/d{d}/s{s}/f{j:05d}"
                fd = os.open(os.path.join(root, rel),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                try:
                    os.setxattr(fd, attr, file_acl)
                finally:
                    os.close(fd)
                paths.append(rel)
    with open(listing, "wb") as f:
        f.write(b"".join(p.encode() + b"\0" for p in paths))


if __name__ == "__main__":
    main()
