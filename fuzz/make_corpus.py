#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the seed corpora of the harnesses into fuzz/corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def value(flags, records, count=None):
    head = struct.pack(">II", flags, len(records) if count is None else count)
    return head + b"".join(struct.pack(">5I", *r) for r in records)


OWNER = (0, 0, 1, 0x1F01FF, 1)
GROUP = (0, 0x40, 1, 0x1200A9, 2)
EVERYONE = (0, 0, 1, 0x120089, 3)
NAMED = (1, 0x43, 0, 0x6, 1010)

XATTR = {
    "one": value(0x10000, [OWNER]),
    "two": value(0x1, [OWNER, NAMED]),
    "trivial": value(0x10000, [OWNER, GROUP, EVERYONE]),
    "max": value(0x7, [OWNER, GROUP, EVERYONE, NAMED] * 32),
    "empty": b"",
    "head_only": value(0, []),
    "short": value(0, [OWNER])[:27],
    "odd_size": value(0, [OWNER]) + b"\0",
    "oversize": value(0, [OWNER] * 129),
    "count_large": value(0, [OWNER], count=2),
    "count_huge": value(0, [OWNER], count=0xFFFFFFFF),
    "count_zero": value(0, [OWNER], count=0),
    "unknown_special": value(0, [(0, 0, 1, 1, 4)]),
    "inherit": value(0, [(0, 0xF, 1, 1, 1)]),
    "bad_type": value(0, [(4, 0, 1, 1, 1)]),
    "long_name": value(0, [(0, 0x8F, 0, 0x1F01FF, 1004)]),
}

ACE_TEXT = {
    # the first byte picks the insert position
    "owner": b"\0owner@:rwx:allow",
    "group": b"\1group@:r::deny",
    "named": b"\2g:1234:rx:fdi:allow:1234",
    "user": b"\3user:alice:read_data/write_data:file_inherit:allow",
    "sets": b"\0owner@:full_set::allow",
    "bad_tag": b"\0OWNER@:r:allow",
    "bad_flag": b"\0owner@:rwx:allow:0",
    "bad_name": b"\0owner@:read_data/rw::allow",
    "bad_letter": b"\0owner@:rwq::allow",
    "empty_qualifier": b"\0user::r:allow",
    "minus_one": b"\4user:-1:r:allow",
    "blank": b"\0 \t",
    "audit": b"\1everyone@:rwxpDdaARWcCos:SF:audit",
}

ACLFLAGS = {
    "two": b"auto-inherit,protected",
    "repeat": b"defaulted,defaulted",
    "none": b"none",
    "trailing": b"auto-inherit,",
    "empty": b"",
}


def main():
    for name, seeds in (("xattr", XATTR), ("ace_text", ACE_TEXT),
                        ("aclflags", ACLFLAGS)):
        folder = os.path.join(HERE, "corpus", name)
        os.makedirs(folder, exist_ok=True)
        for seed, data in seeds.items():
            with open(os.path.join(folder, "seed-" + seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
