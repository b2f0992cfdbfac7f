#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the seed corpora of the harnesses into fuzz/corpus/."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tools", "pylib"))
from acl_value import (DENY, DIR_INHERIT, FILE_INHERIT, FULL_SET,  # noqa: E402
                       IDENTIFIER_GROUP, everyone, group, named_group, owner,
                       value)

OWNER = owner(FULL_SET)
# group@ with the identifier-group bit, as servers store it.
GROUP = group(0x1200A9, flags=IDENTIFIER_GROUP)
EVERYONE = everyone(0x120089)
NAMED = named_group(1010, 0x6, DENY, FILE_INHERIT | DIR_INHERIT)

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

# The first byte: bit 0 reads lines (else a command-line list), bit 1 for a
# directory.
ENTRY_LINES = {
    "list": b"\2owner@:rwx::allow,group:developers:rx:fd:allow everyone@:r::deny",
    "lines": (b"\3# File: d\n"
              b"            owner@:rwxpDdaARWcCos:fd-----:allow\n"
              b"\n  group:developers:r-x---a-R-c--s:------I:allow:1010\r\n"),
    "bad_line": b"\1owner@:r::allow\nowner@:r::allwo\n",
    "comments_only": b"\1  # nothing\n\n",
    "nul": b"\1owner@:r::allow\0x\n",
}

REPORT_HEADER = (b"# File: d\n# owner: 1000\n# group: 1010\n# mode: 0o40755\n"
                 b"# trivial_acl: false\n# ACL flags: auto-inherit,protected\n")
RESTORE_REPORT = {
    "text": (REPORT_HEADER
             + b"            owner@:rwxpDdaARWcCos:fd-----:allow\n"
             + b"        user:1000:rw------------:------I:deny\n"
             + REPORT_HEADER.replace(b"File: d", b"File: d/f").replace(b"false", b"true")
             + b"         everyone@:read_data/read_acl::allow\n"),
    "json": (b'{"acl": [{"tag": "owner@", "id": -1, "perms": {"BASIC": "FULL_CONTROL"}, '
             b'"flags": {"BASIC": "INHERIT"}, "type": "ALLOW"}, {"tag": "GROUP", '
             b'"who": "developers", "id": 1010, "perms": {"READ_DATA": true, '
             b'"WRITE_DATA": false}, "flags": {"FILE_INHERIT": false, "INHERITED": true}, '
             b'"type": "AUDIT"}], "nfs41_flags": {"AUTOINHERIT": false, "PROTECTED": true, '
             b'"DEFAULTED": false}, "trivial": false, "uid": 0, "gid": 0, "path": "a\\nb"}\n'),
    "newline_path": REPORT_HEADER.replace(b"File: d", b"File: d\nx"),
    "entry_first": b"owner@:r::allow\n" + REPORT_HEADER,
    "bad_json": b'{"acl": [], "path": 5}\n',
}


def main():
    for name, seeds in (("xattr", XATTR), ("ace_text", ACE_TEXT),
                        ("aclflags", ACLFLAGS), ("entry_lines", ENTRY_LINES),
                        ("restore_report", RESTORE_REPORT)):
        folder = os.path.join(HERE, "corpus", name)
        os.makedirs(folder, exist_ok=True)
        for seed, data in seeds.items():
            with open(os.path.join(folder, "seed-" + seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
