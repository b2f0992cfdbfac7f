# SPDX-License-Identifier: BSD-2-Clause
"""getnfs4acl -R: each directory operand, then everything beneath it, depth
first, a directory before its entries, the entries of a directory in byte
order of their names; files reached by descriptors, no symbolic link
followed beneath the operand; what cannot be printed is named in a message.

The reference of each test is the command run on the same files named as
operands, in the walk order that the test computes itself."""

import json
import os
import random
import re
import resource
import stat
import subprocess
import threading
import time

import pytest

from conftest import (
    DIR_INHERIT, FILE_INHERIT, FULL_SET, LOAD_FAILED, READ_DATA, WRITE_DATA, binary,
    command_env, delay_options, everyone, group, mounted, named_group,
    new_tree, owner, session_delay, user, value,
)

DIR_ACL = value(0, [owner(FULL_SET, flags=FILE_INHERIT | DIR_INHERIT),
                    everyone(READ_DATA)])
FILE_ACLS = [
    value(0, [owner(FULL_SET), group(READ_DATA), everyone(READ_DATA)]),
    value(0x1, [user(1000, READ_DATA | WRITE_DATA), named_group(1010, READ_DATA)]),
    value(0, [user(4243, READ_DATA)]),
]
# What only the files outside the trees hold: seen in no output.
OUTSIDE_ACL = value(0, [user(4242, FULL_SET)])
STORE = "user.nfs4_acl_xdr"  # where nfs4aclfs keeps the value in its backing
FILE_LINE = re.compile(rb"^# File: (.*)$", re.M)


def join(parent, name):
    return parent + name if parent.endswith(b"/") else parent + b"/" + name


def walk_order(root, top):
    """The paths that -R top prints, run in root: top, then depth first,
    names in byte order, regular files and directories only, links not
    followed (top itself is, as named)."""
    order, pending = [], [top]
    while pending:
        path = pending.pop()
        order.append(path)
        full = os.path.join(os.fsencode(root), path)
        if path is top:
            is_dir = os.path.isdir(full)
        else:
            is_dir = stat.S_ISDIR(os.lstat(full).st_mode)
        if not is_dir:
            continue
        children = []
        for name in sorted(os.listdir(full)):
            mode = os.lstat(os.path.join(full, name)).st_mode
            if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
                children.append(join(path, name))
        pending.extend(reversed(children))
    return order


def as_operands(tree, options, paths):
    """The reference: the same files named as operands of one run."""
    return tree.run(*options, "--", *paths)


def json_mode(options):
    return any(o.startswith("-") and not o.startswith("--") and "j" in o
               for o in options)


def printed_paths(out, options):
    if json_mode(options):
        return [json.loads(line)["path"].encode() for line in out.splitlines()]
    return FILE_LINE.findall(out)


def backing(tree):
    """The tree's directory in the mount's backing folder, where files can
    be made fast, behind the file system's back."""
    return os.path.join(os.path.dirname(os.path.dirname(tree.root)), "backing",
                        os.path.basename(tree.root))


def make_outside(tree):
    """A directory beside the tree, on the same mount, whose ACLs no output
    may show: the target of the links that lead out of the tree."""
    outside = str(tree.root) + "-outside"
    os.mkdir(outside)
    with open(os.path.join(outside, "SECRET"), "w"):
        pass
    for p in (outside, os.path.join(outside, "SECRET")):
        os.setxattr(p, "system.nfs4_acl_xdr", OUTSIDE_ACL)
    return outside


def build_mixed(tree):
    """A tree with blanks, names that sort differently as whole paths, and
    links, a FIFO and a dangling link that are not printed."""
    outside = make_outside(tree)
    tree.dir("top", DIR_ACL)
    files = ["top/B", "top/a/z", "top/a/y y", "top/a b", "top/a-", "top/a.b",
             "top/a/sub/deep/f", "top/\u00e9t\u00e9"]
    for d in ["top/a", "top/a/sub", "top/a/sub/deep"]:
        tree.dir(d, DIR_ACL, mode=0o750, uid=1000, gid=1010)
    for k, f in enumerate(files):
        tree.file(f, FILE_ACLS[k % 3], mode=0o600 + k, uid=k % 2, gid=1010)
    tree.symlink("top/a/to-file", "z")
    tree.symlink("top/a/to-dir", "sub")
    tree.symlink("top/outside", outside)
    tree.symlink("top/outside-file", os.path.join(outside, "SECRET"))
    tree.symlink("top/dangling", "nowhere")
    os.mkfifo(tree.path("top/fifo"))


# By name in each directory: "top/a/..." comes before "top/a b", though
# "/" sorts after " ", "-" and ".".
MIXED_ORDER = [b"top", b"top/B", b"top/a", b"top/a/sub", b"top/a/sub/deep",
               b"top/a/sub/deep/f", b"top/a/y y", b"top/a/z", b"top/a b",
               b"top/a-", b"top/a.b", "top/\u00e9t\u00e9".encode()]


@pytest.fixture
def mixed(tree):
    build_mixed(tree)
    return tree


@pytest.mark.parametrize("options", [[], ["-j"], ["-n", "-v", "-i"], ["-q"], ["-jnv"]])
def test_tree_in_walk_order_as_its_files_one_by_one(mixed, options):
    assert walk_order(mixed.root, b"top") == MIXED_ORDER
    got = mixed.run("-R", *options, "top")
    assert got == as_operands(mixed, options, MIXED_ORDER)
    assert got[0] == 0 and got[2] == b""
    if "-q" not in options:
        assert printed_paths(got[1], options) == MIXED_ORDER
    assert b"4242" not in got[1] and b"SECRET" not in got[1]
    # The long option is the same.
    assert mixed.run("--recursive", *options, "top") == got


@pytest.mark.parametrize("operand, prefix", [
    ("top/", b"top/"),        # no doubled slash
    ("top//", b"top//"),      # as given: nothing is added
    ("./top", b"./top/"),
    ("link-to-top", b"link-to-top/"),  # a link operand is followed
])
def test_paths_are_the_operand_joined_with_the_names(mixed, operand, prefix):
    mixed.symlink("link-to-top", "top")
    expected = [operand.encode()] + [prefix + p[4:] for p in MIXED_ORDER[1:]]
    got = mixed.run("-R", operand)
    assert printed_paths(got[1], []) == expected
    assert got == as_operands(mixed, [], expected)


def test_absolute_operand_and_working_directory(mixed):
    top = os.path.join(os.fsencode(mixed.root), b"top")
    expected = [top] + [top + p[3:] for p in MIXED_ORDER[1:]]
    assert printed_paths(mixed.run("-R", top)[1], []) == expected
    got = subprocess.run([binary(), "-R", "."], cwd=top, env=command_env(),
                         capture_output=True, timeout=300)
    assert printed_paths(got.stdout, []) == [b"."] + [b"./" + p[4:] for p in MIXED_ORDER[1:]]


def test_operands_in_order_files_and_directories(mixed):
    mixed.file("f", FILE_ACLS[0])
    mixed.dir("empty", DIR_ACL)
    operands = ["f", "top/a/sub", "empty", "top/a/to-dir", "f"]
    expected = [b"f", b"top/a/sub", b"top/a/sub/deep", b"top/a/sub/deep/f", b"empty",
                b"top/a/to-dir", b"top/a/to-dir/deep", b"top/a/to-dir/deep/f", b"f"]
    got = mixed.run("-R", *operands)
    assert got == as_operands(mixed, [], expected)
    assert printed_paths(got[1], []) == expected


def test_the_files_that_setnfs4acl_visits(mixed):
    # setnfs4acl -R changes the files that getnfs4acl -R prints.
    status, out, err = mixed.set("--test", "-R", "-m", "everyone@:r::allow", "top")
    assert (status, err) == (0, b"")
    assert sorted(FILE_LINE.findall(out)) == sorted(MIXED_ORDER)


def test_failures_beneath_are_named_and_the_walk_goes_on(tree):
    tree.dir("top")  # the operand has no ACL: silent, as ever, and walked
    tree.file("top/a", FILE_ACLS[0])
    tree.file("top/b-none")
    tree.file("top/c-short", b"\0" * 12)
    tree.dir("top/d-bad", value(0, [(0, 0, 1, READ_DATA, 9)]))
    tree.file("top/d-bad/inner", FILE_ACLS[1])
    tree.file("top/e-oversize", value(0, [everyone(READ_DATA)] * 150))
    tree.file("top/f-file-inherit", DIR_ACL)
    tree.file("top/g-bad-type", value(0, [(7, 0, 1, READ_DATA, 3)]))
    tree.file("top/h", FILE_ACLS[2])
    status, out, err = tree.run("-R", "top")
    assert status == 255
    # One line each, the decoder's description of the fault in it.
    assert err == (
        b"getnfs4acl: top/b-none: has no NFSv4 ACL\n"
        b"getnfs4acl: top/c-short: the stored ACL is not valid: xattr size: 12 is invalid\n"
        b"getnfs4acl: top/d-bad: the stored ACL is not valid: Unknown id: 0x00000009\n"
        b"getnfs4acl: top/e-oversize: the stored ACL is not valid\n"
        b"getnfs4acl: top/f-file-inherit: the stored ACL is not valid\n"
        b"top/g-bad-type: acl_to_text() failed: Invalid argument\n")
    # The files that print, print as operands do; the bad type's header
    # comes before its message, as for an operand.
    good = [b"top/a", b"top/d-bad/inner", b"top/g-bad-type", b"top/h"]
    assert out == as_operands(tree, [], good)[1]
    # The same messages come in order with the output in one stream.
    merged = tree.run("-R", "top", merged=True)[1]
    assert merged.index(b"top/b-none: has") < merged.index(b"# File: top/d-bad/inner")
    assert merged.index(b"top/d-bad: the") < merged.index(b"# File: top/d-bad/inner")
    assert merged.index(b"# File: top/g-bad-type") < merged.index(b"top/g-bad-type: acl")
    assert merged.endswith(as_operands(tree, [], [b"top/h"])[1])

    status, out, err = tree.run("-R", "-j", "top")
    assert status == 255
    assert b"getnfs4acl: top/g-bad-type: Failed to convert NFSv4 ACL to JSON: Invalid argument\n" in err
    assert out == as_operands(tree, ["-j"], good[:2] + good[3:])[1]


@pytest.fixture(scope="module")
def shared_mount(tmp_path_factory):
    """A mount that other users may enter, for permission failures."""
    with mounted(tmp_path_factory.mktemp("shared"), "-o", "allow_other",
                 *delay_options(session_delay())) as m:
        yield m


def run_as_user(tree, *args):
    """The command run by uid 1000 in the tree (entered as root first, as
    the directories above the mount are private)."""
    proc = subprocess.run([binary(), *args], cwd=tree.root, env=command_env(),
                          user=1000, group=100, extra_groups=[],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def test_directories_that_cannot_be_read(shared_mount, request):
    tree = new_tree(shared_mount, request)
    os.chmod(tree.root, 0o755)
    tree.dir("top", DIR_ACL)
    tree.dir("top/a-locked", DIR_ACL, mode=0o711)   # no listing
    tree.file("top/a-locked/hidden", FILE_ACLS[0])
    tree.dir("top/b-closed", DIR_ACL, mode=0o744)   # listed, not entered
    tree.file("top/b-closed/f", FILE_ACLS[0])
    tree.file("top/c", FILE_ACLS[1])
    status, out, err = run_as_user(tree, "-R", "top")
    assert status == 255
    assert err == (b"getnfs4acl: top/a-locked: cannot read the directory: Permission denied\n"
                   b"getnfs4acl: top/b-closed/f: Permission denied\n")
    assert out == run_as_user(tree, "top", "top/a-locked", "top/b-closed", "top/c")[1]
    # An operand that cannot be listed is named too, after its own report.
    status, out, err = run_as_user(tree, "-R", "top/a-locked")
    assert (status, err) == (
        255, b"getnfs4acl: top/a-locked: cannot read the directory: Permission denied\n")
    assert out == run_as_user(tree, "top/a-locked")[1]


NEWLINE_REFUSED = b": the text form cannot carry a path holding a newline; use -j\n"


def test_newline_in_a_path_is_refused_by_the_text_form(tree):
    tree.dir("top", DIR_ACL)
    tree.file("top/a\nb", FILE_ACLS[0])
    tree.file("top/c", FILE_ACLS[1])
    tree.dir("top/d\\\nx", DIR_ACL)
    tree.file("top/d\\\nx/f", FILE_ACLS[2])
    tree.file("top/e", FILE_ACLS[2])
    order = walk_order(tree.root, b"top")
    status, out, err = tree.run("-R", "top")
    assert status == 255
    # Named with the newline (and a backslash) escaped, on one line each.
    assert err == (b"getnfs4acl: top/a\\nb" + NEWLINE_REFUSED
                   + b"getnfs4acl: top/d\\\\\\nx" + NEWLINE_REFUSED
                   + b"getnfs4acl: top/d\\\\\\nx/f" + NEWLINE_REFUSED)
    assert out == as_operands(tree, [], [b"top", b"top/c", b"top/e"])[1]
    # JSON carries them; without headers the text form has no path to lose.
    for options in (["-j"], ["-q"]):
        assert tree.run("-R", *options, "top") == as_operands(tree, options, order)
    # An operand holding one, under -R, is refused too; not without -R.
    status, out, err = tree.run("-R", "top/d\\\nx")
    assert (status, out) == (255, b"")
    assert err.count(NEWLINE_REFUSED) == 2
    assert tree.run("top/a\nb")[0] == 0


def test_path_not_utf8_is_refused_by_json(tree):
    tree.dir("top", DIR_ACL)
    tree.file(b"top/\xff\xfe", FILE_ACLS[0])
    tree.file("top/g", FILE_ACLS[1])
    order = walk_order(tree.root, b"top")
    assert tree.run("-R", "top") == as_operands(tree, [], order)
    status, out, err = tree.run("-R", "-j", "top")
    assert (status, err) == (255, b"getnfs4acl: top/\xff\xfe: JSON cannot carry a path "
                                  b"that is not valid UTF-8; use the text form\n")
    assert out == as_operands(tree, ["-j"], [b"top", b"top/g"])[1]
    # An operand keeps the message it has always had.
    tree.dir(b"\xff", DIR_ACL)
    assert tree.run("-R", "-j", b"\xff") == (
        255, b"", b"getnfs4acl: failed to add path to JSON output\n")


def soft_descriptor_limit(n):
    def limit():
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (n, hard))
    return limit


def test_deeper_than_a_thousand_levels(tree):
    depth = 1100
    tree.dir("top", DIR_ACL)
    # Made in the backing folder, level by level through descriptors.
    fd = os.open(os.path.join(backing(tree), "top"), os.O_DIRECTORY)
    for level in range(depth):
        os.mkdir("d", dir_fd=fd)
        child = os.open("d", os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
        os.setxattr(fd, STORE, FILE_ACLS[level % 3] if level % 2 else DIR_ACL)
    leaf = os.open("f", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd)
    os.setxattr(leaf, STORE, FILE_ACLS[0])
    os.close(leaf)
    os.close(fd)
    deepest = b"top" + b"/d" * depth + b"/f"
    try:
        # One descriptor stays open for each level: fewer than that
        # allowed at first, the command raises its own limit.
        proc = subprocess.run([binary(), "-R", "top"], cwd=tree.root,
                              env=command_env(), capture_output=True, timeout=300,
                              preexec_fn=soft_descriptor_limit(256))
        assert (proc.returncode, proc.stderr) == (0, b"")
        paths = FILE_LINE.findall(proc.stdout)
        assert paths == [b"top" + b"/d" * n for n in range(depth + 1)] + [deepest]
        assert proc.stdout.endswith(as_operands(tree, [], [deepest])[1])
    finally:
        # Removed here, deepest first: the clean-up of temporary folders
        # would recurse once per level.
        top = os.path.join(backing(tree), "top")
        os.unlink(top + "/d" * depth + "/f")
        for n in range(depth, 0, -1):
            os.rmdir(top + "/d" * n)


def make_wide(directory, count):
    """count files in directory, made in the backing folder, in an order
    of their own so that byte order is not creation order."""
    fd = os.open(directory, os.O_DIRECTORY)
    try:
        for k in range(count):
            i = (k * 7919) % count
            f = os.open(f"f{i:06d}", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd)
            os.setxattr(f, STORE, FILE_ACLS[i % 3])
            os.close(f)
    finally:
        os.close(fd)


# The full size runs with V4ACL_E2E_HEAVY=1 (ctest -L heavy).
@pytest.mark.parametrize("count", [10_000, pytest.param(100_000, marks=pytest.mark.heavy)])
def test_directory_of_a_hundred_thousand_entries(tree, count):
    tree.dir("top", DIR_ACL)
    make_wide(os.path.join(backing(tree), "top"), count)
    status, out, err = tree.run("-R", "-j", "top")
    assert (status, err) == (0, b"")
    docs = out.splitlines()
    assert len(docs) == count + 1
    expected = [b"top"] + [b"top/f%06d" % i for i in range(count)]
    assert [json.loads(d)["path"].encode() for d in docs] == expected
    picks = (0, 1, 2, 3, count // 2, count)
    assert [docs[k] + b"\n" for k in picks] == [
        as_operands(tree, ["-j"], [expected[k]])[1] for k in picks]


def sanitized():
    cache = os.path.join(os.environ["V4ACL_BUILD_DIR"], "CMakeCache.txt")
    with open(cache) as f:
        text = f.read()
    return re.search(r"^V4ACL_(SANITIZE|TSAN):BOOL=ON$", text, re.M) is not None


def peak_rss_kb(tree, *args):
    proc = subprocess.Popen([binary(), *args], cwd=tree.root, env=command_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert (proc.returncode, err) == (0, b"")
    return usage.ru_maxrss


@pytest.mark.skipif(sanitized(), reason="the sanitizers' own memory hides the walk's")
def test_memory_does_not_grow_with_the_tree(tree):
    # Ten times the files, in as many directories as wide as before: the
    # memory of the walk stays what the depth and one listing need.
    for name, dirs in (("small", 20), ("large", 200)):
        tree.dir(name, DIR_ACL)
        for d in range(dirs):
            sub = os.path.join(backing(tree), name, f"d{d:03d}")
            os.mkdir(sub)
            os.setxattr(sub, STORE, DIR_ACL)
            make_wide(sub, 100)
    small = peak_rss_kb(tree, "-R", "-j", "small")
    large = peak_rss_kb(tree, "-R", "-j", "large")
    assert large < small + 2048, (small, large)


@pytest.fixture(scope="module")
def slow_mount(tmp_path_factory):
    """Every request slow, as on a remote file system: the walk reads ahead."""
    with mounted(tmp_path_factory.mktemp("slow-walk"), "-o", "delay=300") as m:
        yield m


@pytest.fixture
def slow(slow_mount, request):
    return new_tree(slow_mount, request)


def peak(tree):
    """The most requests the mount served at once since the last call."""
    return int(os.getxattr(os.path.dirname(tree.root), "user.nfs4aclfs.peak"))


def as_beneath(path, operand_output):
    """What -R prints for a file beneath, from what a run with it as the
    operand printed: the failures it reports without a path name it."""
    status, out, err = operand_output
    name = b"getnfs4acl: " + path + b": "
    if status != 0 and out == b"" and err is None:
        return name + b"has no NFSv4 ACL\n"
    if out.endswith(LOAD_FAILED):
        fault = out[:-len(LOAD_FAILED)].rstrip(b"\n")
        return name + b"the stored ACL is not valid" + (b": " + fault if fault else b"") + b"\n"
    return out.replace(b"getnfs4acl: Failed to convert", name + b"Failed to convert")


KINDS = ["good"] * 10 + ["dir", "link", "fifo", "noattr", "short", "unknown_id",
                         "unrenderable"]


@pytest.fixture(scope="module")
def scattered(slow_mount, request):
    """A hundred and fifty files over nested directories, failures among
    them, and the walk order."""
    tree = new_tree(slow_mount, request)
    rng = random.Random(7)
    tree.dir("top", DIR_ACL)
    dirs = [b"top"]
    for k in range(150):
        parent = rng.choice(dirs)
        name = join(parent, b"%03d" % k)
        kind = rng.choice(KINDS) if k > 3 else "good"
        if kind == "good":
            tree.file(name, FILE_ACLS[k % 3], mode=0o600 + k % 8, uid=k % 3)
        elif kind == "dir":
            tree.dir(name, DIR_ACL)
            dirs.append(name)
        elif kind == "link":
            tree.symlink(name, b"../" * name.count(b"/") + b"top")
        elif kind == "fifo":
            os.mkfifo(tree.path(name))
        elif kind == "noattr":
            tree.file(name)
        elif kind == "short":
            tree.file(name, b"\0" * 12)
        elif kind == "unknown_id":
            tree.file(name, value(0, [(0, 0, 1, READ_DATA, 9)]))
        else:
            tree.file(name, value(0, [(7, 0, 1, READ_DATA, 3)]))
    return tree, walk_order(tree.root, b"top")


@pytest.mark.parametrize("options", [[], ["-j"], ["-q", "-v", "-n"]])
def test_read_ahead_prints_as_one_after_another(scattered, options):
    slow, order = scattered
    expected = b"".join(as_beneath(p, slow.run(*options, "--", p, merged=True))
                        if p != b"top" else slow.run(*options, "top", merged=True)[1]
                        for p in order)
    peak(slow)
    status, out, _ = slow.run("-R", *options, "top", merged=True)
    assert peak(slow) > 1, "the command did not read ahead"
    assert out == expected
    assert status == 255
    for text in (b"has no NFSv4 ACL", b"xattr size: 12", b"Unknown id: 0x00000009",
                 b"the stored ACL is not valid"):
        assert text in out


def test_read_ahead_output_that_fails(slow):
    slow.dir("top", DIR_ACL)
    for d in range(4):
        slow.dir(f"top/d{d}", DIR_ACL)
        make_wide(os.path.join(backing(slow), f"top/d{d}"), 100)
    with open("/dev/full", "wb") as full:
        assert slow.run("-R", "top", stdout=full) == (
            1, None, b"getnfs4acl: stdout: No space left on device\n")


def swap_until(stop, base, name, link_target):
    """Swaps the directory base/name with a link to link_target and back,
    in the backing folder, until stop is set."""
    away = os.path.join(base, name + ".away")
    link = os.path.join(base, name + ".link")
    here = os.path.join(base, name)
    os.symlink(link_target, link)
    while not stop.is_set():
        os.rename(here, away)
        os.rename(link, here)
        time.sleep(0.0005)
        os.rename(here, link)
        os.rename(away, here)


@pytest.mark.parametrize("where", ["session", "slow"])
def test_directory_swapped_for_a_link_nothing_outside_is_read(tree, slow, where):
    t = tree if where == "session" else slow
    # The link leads, through the mount, to a directory beside the tree.
    outside = make_outside(t)
    t.dir("top", DIR_ACL)
    t.dir("top/sub", DIR_ACL)
    for k in range(20):
        t.file(f"top/sub/f{k:02d}", FILE_ACLS[k % 3])
    t.file("top/z", FILE_ACLS[0])
    # The directory is walked under either of its names, the link never.
    inside = {b"top", b"top/z"}
    for d in (b"top/sub", b"top/sub.away"):
        inside |= {d} | {d + b"/f%02d" % k for k in range(20)}
    stop = threading.Event()
    swapper = threading.Thread(target=swap_until,
                               args=(stop, os.path.join(backing(t), "top"), "sub",
                                     outside))
    swapper.start()
    seen = set()
    try:
        deadline = time.monotonic() + 3
        runs = 0
        while time.monotonic() < deadline or runs < 10:
            for options in ([], ["-j"]):
                status, out, err = t.run("-R", *options, "top")
                runs += 1
                assert b"SECRET" not in out + err and b"4242" not in out
                paths = set(printed_paths(out, options))
                assert paths <= inside, paths - inside
                seen |= paths
    finally:
        stop.set()
        swapper.join()
    assert {b"top", b"top/z"} <= seen
