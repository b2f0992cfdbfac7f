# SPDX-License-Identifier: BSD-2-Clause
"""The stored value of "system.nfs4_acl_xdr", as the end-to-end tests, the
benchmarks, the fuzz corpus and the demo write it: big-endian 32-bit
words, the ACL flag word, the entry count, then five words an entry
(type, flags, who_flags, access_mask, who).  The numbers are those of
include/v4acl.h.

A record is a (type, flags, who_flags, access_mask, who) tuple taken as
given, so that a test can also store what the library would refuse:
unknown types, specials or bits, and counts that disagree with the
records.
"""

import struct

XATTR = "system.nfs4_acl_xdr"

# Entry types.
ALLOW, DENY, AUDIT, ALARM = 0, 1, 2, 3
# who_flags bit that marks a special principal, and the special who numbers.
WHO_SPECIAL = 1
OWNER, GROUP, EVERYONE = 1, 2, 3
# Entry flag bits.
FILE_INHERIT, DIR_INHERIT, NO_PROPAGATE, INHERIT_ONLY = 0x1, 0x2, 0x4, 0x8
SUCCESSFUL, FAILED, IDENTIFIER_GROUP, INHERITED = 0x10, 0x20, 0x40, 0x80
# ACL flag bits.
AUTO_INHERIT, PROTECTED, DEFAULTED, TRIVIAL = 0x1, 0x2, 0x4, 0x10000
# Permission bits.
READ_DATA, WRITE_DATA, APPEND_DATA = 0x1, 0x2, 0x4
READ_XATTR, WRITE_XATTR, EXECUTE, DELETE_CHILD = 0x8, 0x10, 0x20, 0x40
READ_ATTRIBUTES, WRITE_ATTRIBUTES = 0x80, 0x100
DELETE, READ_ACL, WRITE_ACL, WRITE_OWNER, SYNCHRONIZE = (
    0x10000, 0x20000, 0x40000, 0x80000, 0x100000)
FULL_SET = 0x1F01FF


def u32(word):
    return struct.pack(">I", word)


def record(type_, flags, who_flags, access_mask, who):
    """One 20-byte entry record."""
    return struct.pack(">5I", type_, flags, who_flags, access_mask, who)


def value(acl_flags, records, count=None):
    """A whole stored value: flag word, length word, then the records.

    count overrides the length word to build inconsistent values.
    """
    n = len(records) if count is None else count
    return u32(acl_flags) + u32(n) + b"".join(record(*r) for r in records)


def owner(mask, type_=ALLOW, flags=0):
    return (type_, flags, WHO_SPECIAL, mask, OWNER)


def group(mask, type_=ALLOW, flags=0):
    return (type_, flags, WHO_SPECIAL, mask, GROUP)


def everyone(mask, type_=ALLOW, flags=0):
    return (type_, flags, WHO_SPECIAL, mask, EVERYONE)


def user(uid, mask, type_=ALLOW, flags=0):
    return (type_, flags, 0, mask, uid)


def named_group(gid, mask, type_=ALLOW, flags=0):
    return (type_, flags | IDENTIFIER_GROUP, 0, mask, gid)
