# SPDX-License-Identifier: BSD-2-Clause
"""Command line: help and usage texts, usage errors, option spellings."""

import pytest

from conftest import DENY, WRITE_DATA, APPEND_DATA, binary, header, lines, named_group, value

BANNER = b"getnfs4acl 0.3.3 -- get NFSv4 file or directory access control lists.\n"

USAGE = (
    b"Usage: getnfs4acl [OPTIONS] [file ...]\n"
    b"\n"
    b"    -i, --append-id     append numerical ids to end of entries containing user or group name\n"
    b"    -n, --numeric       display user and group IDs rather than user or group name\n"
    b"    -v, --verbose       display access mask and flags in a verbose form\n"
    b"    -q, --quiet         do not write commented information about file name and ownersip.\n"
    b"    -H,                 display more help\n"
)

HELP = BANNER + b"""
An NFSv4 ACL consists of one or more NFSv4 ACEs, each delimited by commas or whitespace.
An NFSv4 ACE is written as a colon-delimited string in one of the following formats:

    <principal>:<permissions>:<flags>:<type>:<numerical id>
    <principal>:<permissions>:<flags>:<type>

    * <principal> - named user or group, or one of: "owner@", "group@", "everyone@"
        in case of named users or groups, principal must be preceded with one of the following:
        'user:' or 'u:'
        'group:' or 'g:'

        note: numerical user or group IDs may be specified in lieu of user or group name.

    * <permissions> - one or more of:
        'r'  read-data / list-directory 
        'w'  write-data / create-file 
        'p'  append-data / create-subdirectory 
        'x'  execute 
        'd'  delete
        'D'  delete-child (directories only)
        'a'  read-attrs
        'A'  write-attrs
        'R'  read-named-attrs
        'W'  write-named-attrs
        'c'  read-ACL
        'C'  write-ACL
        'o'  write-owner
        's'  synchronize

    * <flags> - zero or more (depending on <type>) of:
        'f'  file-inherit
        'd'  directory-inherit
        'n'  no-propagate-inherit
        'i'  inherit-only
        'I'  inherited

    * <type> - one of:
        'allow'  allow
        'deny'  deny

For more information and examples, please refer to the getnfs4acl(1) manpage.
"""

NO_PATH = b"getnfs4acl: path not specified.\n" + USAGE


def argv_id(v):
    """Readable test ids: the command line as typed."""
    if isinstance(v, list):
        return " ".join(v) or "(nothing)"
    return None


def test_help_text_is_exact(tree):
    assert tree.run("-H") == (0, HELP, b"")


@pytest.mark.parametrize("args", [
    ["-H", "f", "missing"],
    ["f", "missing", "-H"],
    ["-j", "missing", "-H"],
    # -H acts as soon as it is read, before a later bad option.
    ["-H", "-x"],
    ["-Hx"],
], ids=argv_id)
def test_help_handles_no_file(tree, args):
    tree.file("f", value(0, [named_group(1010, WRITE_DATA, DENY)]))
    assert tree.run(*args) == (0, HELP, b"")


@pytest.mark.parametrize("args", [
    ["-h"], ["-?"], ["-n?"], ["-vh"], ["f", "-h"], ["-h", "missing"],
], ids=argv_id)
def test_short_help_prints_banner_and_usage(tree, args):
    tree.file("f", value(0, [named_group(1010, WRITE_DATA, DENY)]))
    assert tree.run(*args) == (0, b"", BANNER + USAGE)


@pytest.mark.parametrize("args", [
    ["--help"], ["--he"], ["f", "--help"], ["--help", "missing"], ["-n", "--help"],
], ids=argv_id)
def test_long_help_prints_banner_and_usage_on_stdout(tree, args):
    tree.file("f", value(0, [named_group(1010, WRITE_DATA, DENY)]))
    assert tree.run(*args) == (0, BANNER + USAGE, b"")


def test_long_help_into_a_full_device_fails(tree):
    with open("/dev/full", "wb") as full:
        st, _, stderr = tree.run("--help", stdout=full)
    assert (st, stderr) == (1, b"getnfs4acl: stdout: No space left on device\n")


@pytest.mark.parametrize("args, diagnostic", [
    (["-x"], "invalid option -- 'x'"),
    (["-nx", "f"], "invalid option -- 'x'"),
    (["f", "-x"], "invalid option -- 'x'"),
    (["--bogus", "f"], "unrecognized option '--bogus'"),
    (["--verbose=x", "f"], "option '--verbose' doesn't allow an argument"),
    (["--verb=x", "f"], "option '--verbose' doesn't allow an argument"),
    (["--json=", "f"], "option '--json' doesn't allow an argument"),
    # Long options have no single-dash form.
    (["-json", "f"], "invalid option -- 's'"),
], ids=argv_id)
def test_usage_errors(tree, args, diagnostic):
    tree.file("f", value(0, [named_group(1010, WRITE_DATA, DENY)]))
    # getopt names the program by argv[0] as given, the usage by its base name.
    expected_err = f"{binary()}: {diagnostic}\n".encode() + BANNER + USAGE
    assert tree.run(*args) == (1, b"", expected_err)


@pytest.mark.parametrize("args", [
    [], ["-j"], ["-n", "-v", "-i", "-q"], ["--json", "--quiet"], ["--"],
], ids=argv_id)
def test_no_operand(tree, args):
    assert tree.run(*args) == (1, b"", NO_PATH)


# One named-group deny entry on the file "f", in each form the options select.
PLAIN = "  group:developers:-w-p----------:-------:deny"
VERBOSE = "  group:developers:write_data/append_data::deny"
NUMERIC = "        group:1010:-w-p----------:-------:deny"
APPENDED = "  group:developers:-w-p----------:-------:deny:1010"
NUMERIC_VERBOSE = "        group:1010:write_data/append_data::deny"
NUMERIC_APPENDED = "        group:1010:-w-p----------:-------:deny:1010"
JSON = ('{"acl": [{"tag": "GROUP", "who": "developers", "id": 1010, "perms": '
        '{"READ_DATA": false, "WRITE_DATA": true, "EXECUTE": false, "APPEND_DATA": true, '
        '"DELETE_CHILD": false, "DELETE": false, "READ_ATTRIBUTES": false, '
        '"WRITE_ATTRIBUTES": false, "READ_NAMED_ATTRS": false, "WRITE_NAMED_ATTRS": false, '
        '"READ_ACL": false, "WRITE_ACL": false, "WRITE_OWNER": false, "SYNCHRONIZE": false}, '
        '"flags": {"BASIC": "NOINHERIT"}, "type": "DENY"}], "nfs41_flags": '
        '{"AUTOINHERIT": false, "PROTECTED": false, "DEFAULTED": false}, '
        '"trivial": false, "uid": 0, "gid": 0, "path": "f"}')
JSON_NUMERIC = JSON.replace('"who": "developers", ', "")


@pytest.mark.parametrize("args, quiet, line", [
    (["f"], False, PLAIN),
    (["-v", "f"], False, VERBOSE),
    (["--verbose", "f"], False, VERBOSE),
    (["--verb", "f"], False, VERBOSE),
    (["--v", "f"], False, VERBOSE),
    (["-n", "f"], False, NUMERIC),
    (["--numeric", "f"], False, NUMERIC),
    (["--num", "f"], False, NUMERIC),
    (["-i", "f"], False, APPENDED),
    (["--append-id", "f"], False, APPENDED),
    (["--app", "f"], False, APPENDED),
    (["-q", "f"], True, PLAIN),
    (["--quiet", "f"], True, PLAIN),
    (["--qu", "f"], True, PLAIN),
    (["-nv", "f"], False, NUMERIC_VERBOSE),
    (["-vn", "f"], False, NUMERIC_VERBOSE),
    (["-n", "-v", "f"], False, NUMERIC_VERBOSE),
    (["-ni", "f"], False, NUMERIC_APPENDED),
    (["-qn", "f"], True, NUMERIC),
    # Repeating an option changes nothing.
    (["-v", "-v", "--verbose", "f"], False, VERBOSE),
    # Options after operands are still read before any file is handled.
    (["f", "-q"], True, PLAIN),
    (["f", "--numeric", "-v"], False, NUMERIC_VERBOSE),
    (["-j", "f"], None, JSON),
    (["--json", "f"], None, JSON),
    (["--js", "f"], None, JSON),
    (["-jq", "f"], None, JSON),
    (["-j", "-q", "f"], None, JSON),
    (["--json", "--quiet", "f"], None, JSON),
    (["f", "-j"], None, JSON),
    (["-jn", "f"], None, JSON_NUMERIC),
    (["-ji", "f"], None, JSON),
], ids=argv_id)
def test_option_spellings(tree, args, quiet, line):
    tree.file("f", value(0, [named_group(1010, WRITE_DATA | APPEND_DATA, DENY)]))
    expected = lines(line) if quiet is not False else header("f") + lines(line)
    assert tree.run(*args) == (0, expected, b"")


def test_double_dash_ends_options(tree):
    acl = value(0, [named_group(1010, WRITE_DATA | APPEND_DATA, DENY)])
    tree.file("-q", acl)
    tree.file("-v", acl)
    # After "--" both names are operands; "-n" before it still applies.
    out = header("-q") + lines(NUMERIC) + header("-v") + lines(NUMERIC)
    assert tree.run("-n", "--", "-q", "-v") == (0, out, b"")
