# SPDX-License-Identifier: BSD-2-Clause
"""JSON output (-j): one single-line document per file."""

import json

import pytest

from conftest import (
    ALARM, ALLOW, AUDIT, DENY, ENTRY_B, FILE_INHERIT, FULL_SET,
    LOAD_FAILED, READ_DATA, TRIVIAL, everyone,
    group, named_group, owner, user, value, warning,
)

# Every file that a test here makes is also compared with the reference.
pytestmark = pytest.mark.usefixtures("json_reference")

PERM_KEYS = ["READ_DATA", "WRITE_DATA", "EXECUTE", "APPEND_DATA", "DELETE_CHILD", "DELETE",
             "READ_ATTRIBUTES", "WRITE_ATTRIBUTES", "READ_NAMED_ATTRS", "WRITE_NAMED_ATTRS",
             "READ_ACL", "WRITE_ACL", "WRITE_OWNER", "SYNCHRONIZE"]
FLAG_KEYS = ["FILE_INHERIT", "DIRECTORY_INHERIT", "INHERIT_ONLY", "NO_PROPAGATE_INHERIT",
             "SUCCESSFUL_ACCESS", "FAILED_ACCESS", "INHERITED"]
TOP_KEYS = ["acl", "nfs41_flags", "trivial", "uid", "gid", "path"]
NFS41_KEYS = ["AUTOINHERIT", "PROTECTED", "DEFAULTED"]


def bools(keys, *true_keys):
    """A boolean object in serialised form, keys in the given order."""
    assert set(true_keys) <= set(keys)
    return "{" + ", ".join(f'"{k}": {"true" if k in true_keys else "false"}' for k in keys) + "}"


def perms(*true_keys):
    return bools(PERM_KEYS, *true_keys)


def flags(*true_keys):
    return bools(FLAG_KEYS, *true_keys)


NOINHERIT = '{"BASIC": "NOINHERIT"}'
NO_ACL_FLAGS = '{"AUTOINHERIT": false, "PROTECTED": false, "DEFAULTED": false}'


def doc(entries, path, uid=0, gid=0, trivial="false", nfs41=NO_ACL_FLAGS):
    return (f'{{"acl": [{", ".join(entries)}], "nfs41_flags": {nfs41}, '
            f'"trivial": {trivial}, "uid": {uid}, "gid": {gid}, "path": {path}}}')


def check_parsed(out):
    """Every line must parse back as a document with the documented keys in
    the documented order and of the documented types; returns them."""
    docs = []
    for raw in out.split(b"\n")[:-1]:
        d = json.loads(raw, object_pairs_hook=lambda pairs: pairs)
        assert [k for k, _ in d] == TOP_KEYS
        d = dict(d)
        assert [k for k, _ in d["nfs41_flags"]] == NFS41_KEYS
        assert all(isinstance(v, bool) for _, v in d["nfs41_flags"])
        assert isinstance(d["trivial"], bool)
        assert isinstance(d["uid"], int) and 0 <= d["uid"] < 2**32
        assert isinstance(d["gid"], int) and 0 <= d["gid"] < 2**32
        assert isinstance(d["path"], str)
        for entry in d["acl"]:
            keys = [k for k, _ in entry]
            e = dict(entry)
            named = e["tag"] in ("USER", "GROUP")
            assert e["tag"] in ("owner@", "group@", "everyone@", "USER", "GROUP")
            assert keys in (["tag", "who", "id", "perms", "flags", "type"],
                            ["tag", "id", "perms", "flags", "type"])
            assert ("who" in keys) <= named
            assert isinstance(e["id"], int) and -2**31 <= e["id"] < 2**31
            assert named or e["id"] == -1
            assert [k for k, _ in e["perms"]] in (["BASIC"], PERM_KEYS)
            assert [k for k, _ in e["flags"]] in (["BASIC"], FLAG_KEYS)
            assert e["type"] in ("ALLOW", "DENY", "AUDIT", "ALARM")
        docs.append(d)
    assert out == b"" or out.endswith(b"\n")
    return docs


def run_json(tree, *args):
    status, out, err = tree.run("-j", *args)
    check_parsed(out)
    return status, out, err


def jlines(*docs):
    return b"".join(d.encode() + b"\n" for d in docs)


# The documented worked example, on a directory.
SHARED_OWNER = ('{"tag": "owner@", "id": -1, "perms": {"BASIC": "FULL_CONTROL"}, '
                '"flags": {"BASIC": "NOINHERIT"}, "type": "ALLOW"}')
SHARED_GROUP = ('{"tag": "GROUP", "who": "developers", "id": 1010, "perms": {"BASIC": "MODIFY"}, '
                '"flags": {"BASIC": "INHERIT"}, "type": "ALLOW"}')


def test_worked_example(tree):
    tree.dir("shared", value(0, [owner(FULL_SET), named_group(1010, 0x1301FF, ALLOW, 0x3)]),
             uid=1000, gid=1010)
    expected = (
        '{"acl": [{"tag": "owner@", "id": -1, "perms": {"BASIC": "FULL_CONTROL"}, '
        '"flags": {"BASIC": "NOINHERIT"}, "type": "ALLOW"}, {"tag": "GROUP", "who": '
        '"developers", "id": 1010, "perms": {"BASIC": "MODIFY"}, "flags": {"BASIC": '
        '"INHERIT"}, "type": "ALLOW"}], "nfs41_flags": {"AUTOINHERIT": false, "PROTECTED": '
        'false, "DEFAULTED": false}, "trivial": false, "uid": 1000, "gid": 1010, '
        '"path": "shared"}\n').encode()
    for options in ([], ["-i"], ["-q"], ["-i", "-q"]):
        assert run_json(tree, *options, "shared") == (0, expected, b"")
    numeric = expected.replace(b'"who": "developers", ', b"")
    assert run_json(tree, "-n", "shared") == (0, numeric, b"")
    assert run_json(tree, "-n", "-i", "-q", "shared") == (0, numeric, b"")


def test_worked_example_everyone_entry(tree):
    tree.file("f", value(0, [ENTRY_B]))
    entry = ('{"tag": "everyone@", "id": -1, "perms": {"READ_DATA": true, "WRITE_DATA": false, '
             '"EXECUTE": false, "APPEND_DATA": false, "DELETE_CHILD": false, "DELETE": false, '
             '"READ_ATTRIBUTES": true, "WRITE_ATTRIBUTES": false, "READ_NAMED_ATTRS": true, '
             '"WRITE_NAMED_ATTRS": false, "READ_ACL": true, "WRITE_ACL": false, '
             '"WRITE_OWNER": false, "SYNCHRONIZE": true}, "flags": {"BASIC": "NOINHERIT"}, '
             '"type": "ALLOW"}')
    assert run_json(tree, "f") == (0, jlines(doc([entry], '"f"')), b"")


@pytest.mark.parametrize("mask, shown", [
    (FULL_SET, '{"BASIC": "FULL_CONTROL"}'),
    (0xFFFFFFFF, '{"BASIC": "FULL_CONTROL"}'),  # unknown bits are dropped first
    (0x1301FF, '{"BASIC": "MODIFY"}'),
    (0x200A9, '{"BASIC": "READ"}'),
    (0x200A8, '{"BASIC": "TRAVERSE"}'),
    # Near misses get the booleans.
    (FULL_SET & ~READ_DATA, perms(*PERM_KEYS[1:])),
    (0x1301FF | 0x40000, perms(*(k for k in PERM_KEYS if k != "WRITE_OWNER"))),
    (0x20089, perms("READ_DATA", "READ_ATTRIBUTES", "READ_NAMED_ATTRS", "READ_ACL")),
    (0x200A9 | 0x100000, perms("READ_DATA", "EXECUTE", "READ_ATTRIBUTES", "READ_NAMED_ATTRS",
                               "READ_ACL", "SYNCHRONIZE")),
    (0x200A8 | 0x10, perms("EXECUTE", "READ_ATTRIBUTES", "READ_NAMED_ATTRS",
                           "WRITE_NAMED_ATTRS", "READ_ACL")),
    (0, perms()),
    (0x200, perms()),
    (0x40 | 0x10000 | 0x80000, perms("DELETE_CHILD", "DELETE", "WRITE_OWNER")),
])
def test_perms_summary_words(tree, mask, shown):
    tree.file("f", value(0, [owner(mask)]))
    entry = f'{{"tag": "owner@", "id": -1, "perms": {shown}, "flags": {NOINHERIT}, "type": "ALLOW"}}'
    assert run_json(tree, "f") == (0, jlines(doc([entry], '"f"')), b"")


@pytest.mark.parametrize("entry_flags, shown", [
    (0, NOINHERIT),
    (0x3, '{"BASIC": "INHERIT"}'),
    # Bits outside the mask 0x8f do not spoil a summary word.
    (0x43, '{"BASIC": "INHERIT"}'),
    (0x73, '{"BASIC": "INHERIT"}'),
    (0x10, NOINHERIT),
    (0x30, NOINHERIT),
    (0x83, flags("FILE_INHERIT", "DIRECTORY_INHERIT", "INHERITED")),
    (0x1, flags("FILE_INHERIT")),
    (0x2, flags("DIRECTORY_INHERIT")),
    (0xB, flags("FILE_INHERIT", "DIRECTORY_INHERIT", "INHERIT_ONLY")),
    (0x80, flags("INHERITED")),
    (0xFF, flags("FILE_INHERIT", "DIRECTORY_INHERIT", "INHERIT_ONLY", "NO_PROPAGATE_INHERIT",
                 "INHERITED")),
])
def test_flags_summary_words(tree, entry_flags, shown):
    tree.dir("d", value(0, [everyone(FULL_SET, DENY, entry_flags)]))
    entry = (f'{{"tag": "everyone@", "id": -1, "perms": {{"BASIC": "FULL_CONTROL"}}, '
             f'"flags": {shown}, "type": "DENY"}}')
    assert run_json(tree, "d") == (0, jlines(doc([entry], '"d"')), b"")


def test_verbose_gives_booleans_everywhere(tree):
    tree.dir("d", value(0, [owner(FULL_SET), group(0x200A9, ALLOW, 0x3),
                            named_group(1010, 0x1301FF, ALLOW, 0x43),
                            user(1000, 0x200A8, DENY, 0x10)]))
    everything = perms(*PERM_KEYS)
    entries = [
        f'{{"tag": "owner@", "id": -1, "perms": {everything}, "flags": {flags()}, "type": "ALLOW"}}',
        f'{{"tag": "group@", "id": -1, "perms": '
        f'{perms("READ_DATA", "EXECUTE", "READ_ATTRIBUTES", "READ_NAMED_ATTRS", "READ_ACL")}, '
        f'"flags": {flags("FILE_INHERIT", "DIRECTORY_INHERIT")}, "type": "ALLOW"}}',
        f'{{"tag": "GROUP", "who": "developers", "id": 1010, "perms": '
        f'{perms(*(k for k in PERM_KEYS if k not in ("WRITE_ACL", "WRITE_OWNER")))}, '
        f'"flags": {flags("FILE_INHERIT", "DIRECTORY_INHERIT")}, "type": "ALLOW"}}',
        f'{{"tag": "USER", "who": "alice", "id": 1000, "perms": '
        f'{perms("EXECUTE", "READ_ATTRIBUTES", "READ_NAMED_ATTRS", "READ_ACL")}, '
        f'"flags": {flags()}, "type": "DENY"}}',
    ]
    expected = jlines(doc(entries, '"d"'))
    assert run_json(tree, "-v", "d") == (0, expected, b"")
    assert run_json(tree, "-v", "-i", "d") == (0, expected, b"")
    numeric = expected.replace(b'"who": "developers", ', b"").replace(b'"who": "alice", ', b"")
    assert run_json(tree, "-nv", "d") == (0, numeric, b"")


def _named(tag, who, id_, type_="ALLOW"):
    who_member = "" if who is None else f'"who": {who}, '
    return (f'{{"tag": "{tag}", {who_member}"id": {id_}, "perms": {{"BASIC": "READ"}}, '
            f'"flags": {NOINHERIT}, "type": "{type_}"}}')


@pytest.mark.parametrize("entry, named, numeric", [
    (user(1000, 0x200A9), _named("USER", '"alice"', 1000), _named("USER", None, 1000)),
    (named_group(1010, 0x200A9), _named("GROUP", '"developers"', 1010),
     _named("GROUP", None, 1010)),
    # The identifier-group bit picks the database.
    (named_group(1000, 0x200A9), _named("GROUP", '"1000"', 1000), _named("GROUP", None, 1000)),
    (user(1005, 0x200A9), _named("USER", '"1005"', 1005), _named("USER", None, 1005)),
    (user(4294967294, 0x200A9), _named("USER", '"-2"', -2), _named("USER", None, -2)),
    (named_group(2**31, 0x200A9, AUDIT), _named("GROUP", '"-2147483648"', -2147483648, "AUDIT"),
     _named("GROUP", None, -2147483648, "AUDIT")),
    (user(1003, 0x200A9, ALARM), _named("USER", '"0123"', 1003, "ALARM"),
     _named("USER", None, 1003, "ALARM")),
    # Text outside ASCII is written as UTF-8, not escaped.
    (user(1002, 0x200A9), _named("USER", '"j\u00fcrgen"', 1002), _named("USER", None, 1002)),
    (user(1004, 0x200A9), _named("USER", '"' + "l" * 386 + '"', 1004),
     _named("USER", None, 1004)),
])
def test_named_principals(tree, entry, named, numeric):
    tree.file("f", value(0, [entry]))
    assert run_json(tree, "f") == (0, jlines(doc([named], '"f"')), b"")
    assert run_json(tree, "-n", "f") == (0, jlines(doc([numeric], '"f"')), b"")


@pytest.mark.parametrize("acl_flags, trivial, nfs41", [
    (0, "false", NO_ACL_FLAGS),
    (TRIVIAL, "true", NO_ACL_FLAGS),
    (0x1, "false", '{"AUTOINHERIT": true, "PROTECTED": false, "DEFAULTED": false}'),
    (0x2, "false", '{"AUTOINHERIT": false, "PROTECTED": true, "DEFAULTED": false}'),
    (0x10004, "true", '{"AUTOINHERIT": false, "PROTECTED": false, "DEFAULTED": true}'),
    (0xFFFEFFF8, "false", NO_ACL_FLAGS),
    (0xFFFFFFFF, "true", '{"AUTOINHERIT": true, "PROTECTED": true, "DEFAULTED": true}'),
])
def test_acl_flags_and_trivial(tree, acl_flags, trivial, nfs41):
    tree.file("f", value(acl_flags, [owner(FULL_SET)]))
    assert run_json(tree, "f") == (
        0, jlines(doc([SHARED_OWNER], '"f"', trivial=trivial, nfs41=nfs41)), b"")


@pytest.mark.parametrize("uid, gid", [(4294967294, 4294967293), (2**31, 2**31 - 1), (65534, 0)])
def test_owner_ids_are_unsigned(tree, uid, gid):
    tree.file("f", value(0, [owner(FULL_SET)]), uid=uid, gid=gid)
    assert run_json(tree, "f") == (0, jlines(doc([SHARED_OWNER], '"f"', uid=uid, gid=gid)), b"")


def test_owner_and_entry_ids_of_the_same_value(tree):
    tree.file("f", value(0, [user(4294967294, 0x200A9)]), uid=4294967294, gid=4294967294)
    expected = jlines(doc([_named("USER", '"-2"', -2)], '"f"', uid=4294967294, gid=4294967294))
    assert run_json(tree, "f") == (0, expected, b"")
    d = check_parsed(expected)[0]
    assert d["uid"] == 4294967294 and dict(d["acl"][0])["id"] == -2


CONVERT_EINVAL = warning("Failed to convert NFSv4 ACL to JSON: Invalid argument")


@pytest.mark.parametrize("entries, err", [
    ([owner(FULL_SET), everyone(READ_DATA, 4)], CONVERT_EINVAL),
    ([everyone(READ_DATA, 0xFFFFFFFF)], CONVERT_EINVAL),
    # A name that is not valid UTF-8 is refused by the JSON library.
    ([user(1008, READ_DATA)], CONVERT_EINVAL),
    # 387 bytes fill the whole name buffer, 388 exceed it.
    ([user(1006, READ_DATA)], b"acl_nfs4_get_who(): truncated who_str\n" + CONVERT_EINVAL),
    ([owner(FULL_SET), user(1022, READ_DATA)],
     warning("Failed to convert NFSv4 ACL to JSON: Numerical result out of range")),
])
def test_entries_that_fail_the_document(tree, entries, err):
    tree.file("f", value(0, entries))
    for options in ([], ["-v"], ["-q"]):
        assert run_json(tree, *options, "f") == (255, b"", err)


def test_failing_name_is_not_needed_with_numeric(tree):
    tree.file("f", value(0, [user(1008, 0x200A9), user(1006, 0x200A9)]))
    assert run_json(tree, "-n", "f") == (
        0, jlines(doc([_named("USER", None, 1008), _named("USER", None, 1006)], '"f"')), b"")


@pytest.mark.parametrize("make, err", [
    (lambda t: t.file("bad"), b""),  # no attribute: silent
    (lambda t: t.dir("bad"), b""),
    (lambda t: None, warning("Failed to get NFSv4 ACL")),
    (lambda t: t.file("bad", b""), b"xattr size: 0 is invalid\n" + LOAD_FAILED),
    (lambda t: t.file("bad", value(0, [everyone(READ_DATA, ALLOW, FILE_INHERIT)])), LOAD_FAILED),
    (lambda t: t.file("bad", value(0, [(ALLOW, 0, 1, READ_DATA, 4)])),
     b"Unknown id: 0x00000004\n" + LOAD_FAILED),
    (lambda t: t.file("bad", value(0, [everyone(READ_DATA, 4)])), CONVERT_EINVAL),
], ids=["no-attribute-file", "no-attribute-dir", "missing-file", "empty-value",
        "inherit-on-file", "unknown-special", "type-4"])
def test_failing_operand_in_the_middle(tree, make, err):
    tree.file("one", value(0, [owner(FULL_SET)]))
    make(tree)
    tree.dir("three", value(TRIVIAL, [owner(FULL_SET)]))
    assert run_json(tree, "one", "bad", "three") == (255, jlines(
        doc([SHARED_OWNER], '"one"'), doc([SHARED_OWNER], '"three"', trivial="true")), err)
    assert run_json(tree, "bad") == (255, b"", err)


def test_path_is_written_as_given(tree):
    tree.dir("sub", value(0, [owner(FULL_SET)]))
    tree.file("sub/f", value(0, [owner(FULL_SET)]))
    for path in ("sub/f", "./sub/../sub//f", "sub/"):
        status, out, err = run_json(tree, path)
        assert (status, err) == (0, b"")
        assert out.endswith(b', "path": ' + json.dumps(path).encode() + b"}\n")
    absolute = tree.path("sub/f").decode()
    assert run_json(tree, absolute) == (0, jlines(doc([SHARED_OWNER], json.dumps(absolute))), b"")


def test_path_holding_a_newline(tree):
    tree.file("a\nb", value(0, [owner(FULL_SET)]))
    expected = jlines(doc([SHARED_OWNER], r'"a\nb"'))
    assert expected.count(b"\n") == 1
    assert run_json(tree, "a\nb") == (0, expected, b"")
    assert check_parsed(expected)[0]["path"] == "a\nb"


def test_path_with_quotes_and_utf8(tree):
    name = 'q"\\\u00e9\t'
    tree.file(name, value(0, [owner(FULL_SET)]))
    assert run_json(tree, name) == (0, jlines(doc([SHARED_OWNER], '"q\\"\\\\\u00e9\\t"')), b"")


def test_path_that_is_not_utf8(tree):
    bad = b"x\xff"
    tree.file(bad, value(0, [owner(FULL_SET)]))
    tree.file("ok", value(0, [owner(FULL_SET)]))
    err = warning("failed to add path to JSON output")
    assert run_json(tree, bad) == (255, b"", err)
    assert run_json(tree, "ok", bad, "ok") == (
        255, jlines(doc([SHARED_OWNER], '"ok"'), doc([SHARED_OWNER], '"ok"')), err)
