# SPDX-License-Identifier: BSD-2-Clause
"""v4acl against the commands: what get and walk read is what
getnfs4acl -j and -R -j print; what set, parse, trivial and inherit give
is what setnfs4acl stores."""

import errno
import json
import os
import subprocess
import sys
import threading

import pytest

import v4acl
from conftest import harness
from conftest import harness as h

OPTIONS = {"": {}, "n": {"numeric": True}, "v": {"verbose": True},
           "nv": {"numeric": True, "verbose": True}}
NOT_SUMMARY = h.READ_DATA | h.WRITE_OWNER


def seed(tree):
    """Files and directories holding every entry type, named principals
    with and without names, ACL flags, inheritance flags, summary and
    other masks, owners, and names JSON must escape; their paths."""
    t = tree
    t.set_acl(".", h.value(0, [h.everyone(h.READ_DATA | h.EXECUTE)]))
    t.file("trivial", h.value(h.TRIVIAL, [h.owner(h.READ_DATA | h.WRITE_DATA),
                                          h.group(h.READ_DATA, flags=h.IDENTIFIER_GROUP),
                                          h.everyone(h.READ_DATA)]))
    t.file("named", h.value(0, [
        h.user(1000, h.FULL_SET), h.user(1002, h.READ_DATA, h.DENY),
        h.user(1004, h.WRITE_DATA), h.user(4242, h.EXECUTE),
        h.named_group(1010, h.WRITE_DATA | h.APPEND_DATA, h.DENY),
        h.named_group(4343, h.READ_ACL)]), uid=1000, gid=100)
    t.file("types", h.value(0, [
        h.owner(h.FULL_SET), h.group(NOT_SUMMARY, h.DENY),
        h.everyone(h.READ_DATA, h.AUDIT, h.SUCCESSFUL),
        h.user(1001, h.WRITE_ACL, h.ALARM, h.FAILED)]))
    t.file("acl-flags", h.value(h.AUTO_INHERIT | h.PROTECTED | h.DEFAULTED,
                                [h.owner(h.READ_DATA, flags=h.INHERITED)]))
    t.dir("inherits", h.value(h.AUTO_INHERIT, [
        h.owner(h.FULL_SET, flags=h.FILE_INHERIT | h.DIR_INHERIT),
        h.group(h.READ_DATA, flags=h.FILE_INHERIT | h.INHERIT_ONLY),
        h.user(1000, h.WRITE_DATA, h.DENY, h.DIR_INHERIT | h.NO_PROPAGATE),
        h.everyone(h.READ_DATA | h.EXECUTE)]))
    t.file("inherits/child", h.value(0, [h.owner(h.READ_DATA, flags=h.INHERITED)]))
    t.file("na\u0308me \"q\"\n\x01", h.value(0, [h.everyone(h.FULL_SET)]))
    return ["trivial", "named", "types", "acl-flags", "inherits",
            "inherits/child", "na\u0308me \"q\"\n\x01"]


def command(tree, *args):
    status, out, err = tree.run(*args)
    assert status == 0 and err == b"", err
    return out


def as_text(doc):
    """Key order shows: dicts compare equal whatever their order."""
    return json.dumps(doc, ensure_ascii=False)


@pytest.mark.parametrize("opts", OPTIONS)
def test_get_is_the_commands_document(tree, opts):
    names = seed(tree)
    out = command(tree, f"-j{opts}", "--", *names)
    lines = out.split(b"\n")[:-1]
    assert len(lines) == len(names)
    os.chdir(tree.root)
    for name, line in zip(names, lines):
        assert as_text(v4acl.get(name, **OPTIONS[opts])) == \
            as_text(json.loads(line))
    # By bytes or path-like the same; by descriptor as the command reads
    # /dev/fd/N.
    import pathlib
    assert v4acl.get(b"named", **OPTIONS[opts]) == v4acl.get(
        pathlib.Path("named"), **OPTIONS[opts])
    fd = os.open("types", os.O_RDONLY)
    try:
        ref = subprocess.run([harness.binary(), f"-j{opts}", f"/dev/fd/{fd}"],
                             pass_fds=[fd], env=harness.command_env(),
                             capture_output=True, check=True).stdout
        assert as_text(v4acl.get(fd, **OPTIONS[opts])) == as_text(json.loads(ref))
    finally:
        os.close(fd)


def test_get_objects_are_the_writers(tree):
    """get() and walk() make their objects from the decoded ACL, without the
    writer: they must still be -j's for names the writer escapes, long and
    unknown names, bits beyond the vocabulary, by each way of reading, and
    fail where the writer fails, with its errno."""
    names = seed(tree)
    tree.file("escaped", h.value(0, [h.user(uid, h.READ_DATA)
                                     for uid in range(1030, 1037)] +
                                 [h.user(1004, h.FULL_SET),
                                  h.named_group(65534, h.WRITE_DATA)]))
    tree.file("odd-bits", h.value(h.AUTO_INHERIT | 0x8, [
        h.owner(h.READ_DATA | 0x800000),
        h.everyone(h.FULL_SET, flags=0x100 | h.INHERITED),
        h.group(h.FULL_SET | 0x200000, flags=h.IDENTIFIER_GROUP)]))
    names += ["escaped", "odd-bits"]
    os.chdir(tree.root)
    for opts, kw in OPTIONS.items():
        lines = command(tree, f"-j{opts}", "--", *names).split(b"\n")[:-1]
        walked = dict(v4acl.walk(".", **kw))
        for name, line in zip(names, lines):
            want = as_text(json.loads(line))
            assert as_text(v4acl.get(name, follow_symlinks=False, **kw)) == want
            assert as_text(walked["./" + name]) == want.replace(
                '"path": ' + json.dumps(name, ensure_ascii=False),
                '"path": ' + json.dumps("./" + name, ensure_ascii=False))

    # A name that is not UTF-8 fails the document unless it is left out
    # (-n); a path that is not fails it always.
    tree.file("bad-name", h.value(0, [h.user(1008, h.READ_DATA)]))
    tree.file("\udcff", h.value(0, [h.everyone(h.READ_DATA)]))
    for name, kw, code in (("bad-name", {}, errno.EINVAL),
                           ("bad-name", {"verbose": True}, errno.EINVAL),
                           (b"\xff", {"numeric": True}, errno.EILSEQ)):
        status, out, _ = tree.run("-j" + "n" * ("numeric" in kw), name)
        assert status != 0 and out == b""
        for read in (v4acl.get, v4acl._v4acl.document):
            with pytest.raises(OSError) as e:
                read(name, **kw)
            assert (e.value.errno, e.value.filename) == (code, name)
    assert v4acl.get("bad-name", numeric=True) == json.loads(
        command(tree, "-jn", "bad-name"))


def test_documents_are_the_callers(tree):
    """The objects that documents share when made must not be shared once
    returned: changing one document leaves the next ones as they were."""
    seed(tree)
    os.chdir(tree.root)
    for kw in OPTIONS.values():
        want = as_text(v4acl.get("types", **kw))
        doc = v4acl.get("types", **kw)
        for entry in doc["acl"]:
            for key in ("perms", "flags"):
                entry[key].clear()
        doc["nfs41_flags"]["PROTECTED"] = True
        assert as_text(v4acl.get("types", **kw)) == want
        assert as_text(next(d for p, d in v4acl.walk(".", **kw)
                            if p == "./types")) == want.replace(
            '"path": "types"', '"path": "./types"')


def test_symbolic_links(tree):
    seed(tree)
    tree.symlink("link", "types")
    os.chdir(tree.root)
    doc = v4acl.get("link")
    assert doc["acl"] == v4acl.get("types")["acl"] and doc["path"] == "link"
    with pytest.raises(OSError) as e:
        v4acl.get("link", follow_symlinks=False)
    assert e.value.errno == errno.ELOOP and e.value.filename == "link"
    # set the same way: not through a link unless followed; by descriptor.
    before = tree.snapshot("types")
    with pytest.raises(OSError) as e:
        v4acl.set("link", doc, follow_symlinks=False)
    assert e.value.errno == errno.ELOOP and tree.snapshot("types") == before
    acl = v4acl.parse("owner@:rw::allow")
    fd = os.open("types", os.O_RDONLY)
    try:
        v4acl.set(fd, acl)
    finally:
        os.close(fd)
    assert v4acl.get("link")["acl"] == acl


def test_walk_is_getnfs4acl_R(tree):
    seed(tree)
    tree.dir("d", h.value(0, [h.everyone(h.READ_DATA)]))
    tree.dir("d/e", h.value(0, [h.everyone(h.EXECUTE)]))
    tree.file("d/e/z", h.value(0, [h.owner(h.READ_DATA)]))
    tree.file("d/a", h.value(0, [h.group(h.READ_DATA)]))
    tree.symlink("d/link", "a")
    os.mkfifo(tree.path("d/fifo"))
    os.chdir(tree.root)
    for opts, kw in OPTIONS.items():
        out = command(tree, "-R", f"-j{opts}", ".")
        want = [as_text(json.loads(line)) for line in out.split(b"\n")[:-1]]
        got = [(p, as_text(d)) for p, d in v4acl.walk(".", **kw)]
        assert [d for _, d in got] == want
        assert [p for p, _ in got] == [json.loads(w)["path"] for w in want]
    assert [p for p, _ in v4acl.walk(b"d")] == \
        [b"d", b"d/a", b"d/e", b"d/e/z"]
    # A file operand is walked alone.
    assert [p for p, _ in v4acl.walk("trivial")] == ["trivial"]


def test_walk_errors(tree, capfd):
    tree.dir("d", h.value(0, [h.everyone(h.READ_DATA)]))
    tree.file("d/bare")
    tree.file("d/corrupt", b"\0\0\0")
    tree.file("d/good", h.value(0, [h.owner(h.READ_DATA)]))
    # JSON carries no name that is not UTF-8.
    tree.file(b"d/\xff", h.value(0, [h.owner(h.READ_DATA)]))
    os.chdir(tree.root)
    status, out, _ = tree.run("-R", "-j", "d")
    assert status != 0
    errors = []
    got = [p for p, _ in v4acl.walk("d", onerror=errors.append)]
    assert got == [json.loads(line)["path"] for line in out.split(b"\n")[:-1]]
    assert [(e.filename, e.errno) for e in errors] == \
        [("d/bare", errno.ENODATA), ("d/corrupt", errno.EINVAL),
         (os.fsdecode(b"d/\xff"), errno.EILSEQ)]
    with pytest.raises(OSError) as e:
        v4acl.get(b"d/\xff")
    assert e.value.errno == errno.EILSEQ and e.value.filename == b"d/\xff"
    # Without onerror the first failure ends the walk.
    it = v4acl.walk("d")
    assert next(it)[0] == "d"
    with pytest.raises(OSError) as e:
        next(it)
    assert e.value.errno == errno.ENODATA and e.value.filename == "d/bare"
    with pytest.raises(FileNotFoundError):
        list(v4acl.walk("missing"))
    assert capfd.readouterr() == ("", "")


def test_set_round_trips_every_seeded_acl(tree):
    names = seed(tree)
    os.chdir(tree.root)
    for i, name in enumerate(names):
        for opts, kw in OPTIONS.items():
            doc = v4acl.get(name, **kw)
            copy = f"copy{i}-{opts}"
            if os.path.isdir(name):
                tree.dir(copy)
            else:
                tree.file(copy)
            v4acl.set(copy, doc)
            back = v4acl.get(copy, **kw)
            assert back["acl"] == doc["acl"]
            assert back["nfs41_flags"] == doc["nfs41_flags"]
            # The list alone keeps the file's ACL flags.
            v4acl.set(copy, doc["acl"])
            assert v4acl.get(copy)["nfs41_flags"] == doc["nfs41_flags"]


def test_set_writes_only_a_change(tree):
    seed(tree)
    os.chdir(tree.root)
    before = tree.snapshot("trivial")
    v4acl.set("trivial", v4acl.get("trivial"))
    assert tree.snapshot("trivial") == before
    # Changed entries lose the trivial mark, as with setnfs4acl -s.
    tree.file("ref", tree.raw("trivial"))
    v4acl.set("trivial", v4acl.parse("owner@:r::allow"))
    status, _, err = tree.set("-s", "owner@:r::allow", "ref")
    assert status == 0, err
    assert tree.raw("trivial") == tree.raw("ref")
    assert v4acl.get("trivial")["trivial"] is False


def entry(**changes):
    e = {"tag": "owner@", "id": -1, "perms": {"BASIC": "READ"},
         "flags": {"BASIC": "NOINHERIT"}, "type": "ALLOW"}
    e.update(changes)
    return {k: v for k, v in e.items() if v is not None}


BAD = [
    # (acl given, exception, words its message must hold)
    ([entry(perms={"READ_DAT": True})], ValueError, ["READ_DAT", "perms"]),
    ([entry(perms={"BASIC": "READING"})], ValueError, ["READING", "perms"]),
    ([entry(perms={"READ_DATA": 1})], ValueError, ["READ_DATA"]),
    ([entry(flags={"FILE_INHERIT": True, "X": True})], ValueError, ['"X"', "flags"]),
    ([entry(type="PERMIT")], ValueError, ["PERMIT", "type"]),
    ([entry(tag="OWNER")], ValueError, ["OWNER", "tag"]),
    ([entry(tag="USER", who=5, id=1000)], ValueError, ["who"]),
    ([entry(tag="USER", id="1000")], ValueError, ["id"]),
    ([entry(tag="USER", id=2**40)], ValueError, ["id"]),
    ([entry(id=5)], ValueError, ["owner@"]),
    ([entry(colour="red")], ValueError, ["colour"]),
    ([entry(type=None)], ValueError, ["type"]),
    ({"acl": [entry()], "nfs41_flags": {"AUTO": True}}, ValueError, ["AUTO"]),
    ({"acl": [entry()], "owner": 0}, ValueError, ["owner"]),
    ({"acl": [entry()], "uid": "root"}, ValueError, ["uid"]),
    ([entry(flags={"BASIC": "FILE_INHERIT"})], ValueError, ["FILE_INHERIT"]),
    ([], ValueError, ["no entries"]),
    ([entry()] * 129, ValueError, ["129"]),
    ({"nfs41_flags": {}}, ValueError, ["acl"]),
    ([entry(), "A::OWNER@:r"], TypeError, ["str"]),
    ({"acl": "A::OWNER@:r"}, TypeError, ["str"]),
    ("A::OWNER@:r", TypeError, ["str"]),
    ([entry(perms={"READ_DATA": float("nan")})], ValueError, []),
    ([entry(perms={"READ_DATA": {1, 2}})], TypeError, ["set"]),
]


@pytest.mark.parametrize("acl,exc,words", BAD, ids=range(len(BAD)))
def test_bad_documents_raise_without_writing(tree, capfd, acl, exc, words):
    tree.file("f", h.value(0, [h.owner(h.FULL_SET)]))
    before = tree.snapshot("f")
    with pytest.raises(exc) as e:
        v4acl.set(tree.path("f"), acl)
    for w in words:
        assert w in str(e.value)
    assert tree.snapshot("f") == before
    assert capfd.readouterr() == ("", "")


def test_inheritance_flags_only_on_a_directory(tree):
    tree.file("f", h.value(0, [h.owner(h.FULL_SET)]))
    tree.dir("d")
    acl = v4acl.parse("owner@:r:fd:allow")
    before = tree.snapshot("f")
    with pytest.raises(ValueError):
        v4acl.set(tree.path("f"), acl)
    assert tree.snapshot("f") == before
    v4acl.set(tree.path("d"), acl)
    assert v4acl.get(tree.path("d"))["acl"] == acl


def test_errors_carry_errno_and_filename(tree, capfd):
    tree.file("bare")
    tree.file("corrupt", h.value(0, [h.owner(h.READ_DATA)], count=3))
    os.chdir(tree.root)
    cases = [
        (lambda: v4acl.get("missing"), errno.ENOENT, "missing"),
        (lambda: v4acl.get("bare"), errno.ENODATA, "bare"),
        (lambda: v4acl.get("corrupt"), errno.EINVAL, "corrupt"),
        (lambda: v4acl.get(987654), errno.EBADF, 987654),
        (lambda: v4acl.set("missing", [entry()]), errno.ENOENT, "missing"),
        (lambda: v4acl.get("bare/x"), errno.ENOTDIR, "bare/x"),
    ]
    for call, code, filename in cases:
        with pytest.raises(OSError) as e:
            call()
        assert (e.value.errno, e.value.filename) == (code, filename)
        assert e.value.strerror
    with pytest.raises(FileNotFoundError):
        v4acl.get(b"missing")
    # The decoder's own words join the errno's, rather than stderr.
    with pytest.raises(OSError) as e:
        v4acl.get("corrupt")
    assert "not valid" in e.value.strerror
    for bad in (None, 1.5, ["f"], True):
        with pytest.raises(TypeError):
            v4acl.get(bad)
    with pytest.raises(ValueError):
        v4acl.get("nul\0byte")
    assert capfd.readouterr() == ("", "")


PARSED = ["owner@:rwx::allow", "user:alice:w:fdi:deny,group@:r::allow",
          "group:developers:rwaRcs::allow",
          "everyone@:r:S:audit u:1001:full_set::allow",
          "u:1004:delete/write_owner:F:alarm", "g:4343:FULL_CONTROL::allow"]


@pytest.mark.parametrize("text", PARSED)
def test_parse_is_what_setnfs4acl_stores(tree, text):
    tree.dir("d")
    status, _, err = tree.set("-s", text, "d")
    assert status == 0, err
    for kw in OPTIONS.values():
        assert v4acl.parse(text, **kw) == v4acl.get(tree.path("d"), **kw)["acl"]


@pytest.mark.parametrize("text,words", [
    ("owner@:rz::allow", ["perms", "'z'", "owner@:rz::allow"]),
    ("owner@:r::allow,user:nosuchuser:r::allow", ["who", "'nosuchuser'"]),
    ("owner@:r::permit", ["type", "'permit'"]),
    ("owner@:r:q:allow", ["flags", "'q'"]),
    ("owner@", ["perms", "missing"]),
    (" ", ["no entry"]),
])
def test_parse_errors(capfd, text, words):
    with pytest.raises(ValueError) as e:
        v4acl.parse(text)
    for w in words:
        assert w in str(e.value)
    with pytest.raises(ValueError):
        v4acl.parse("owner@:r:fd:allow", is_dir=False)
    with pytest.raises(TypeError):
        v4acl.parse(b"owner@:r::allow")
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("mode", [0o644, 0o750, 0o000, 0o777, 0o4751])
def test_trivial_is_setnfs4acl_strip(tree, mode):
    tree.file("f", h.value(0, [h.owner(h.READ_DATA)]), mode=mode)
    tree.dir("d", h.value(0, [h.owner(h.READ_DATA)]), mode=mode)
    for name, is_dir in (("f", False), ("d", True)):
        status, _, err = tree.set("-b", name)
        assert status == 0, err
        st_mode = os.stat(tree.path(name)).st_mode
        assert v4acl.trivial(st_mode, is_dir) == v4acl.get(tree.path(name))["acl"]


def test_inherit_is_what_propagation_gives(tree):
    parent = ("owner@:rw:fd:allow,user:alice:x:fi:deny,group@:r:dn:allow,"
              "u:1001:c:f:allow,everyone@:r:fd:audit,everyone@:r::allow")
    tree.dir("p", h.value(0, [h.owner(h.READ_DATA)]))
    tree.dir("p/sub", h.value(0, [h.owner(h.READ_DATA)]))
    tree.file("p/file", h.value(0, [h.owner(h.READ_DATA)]))
    status, _, err = tree.set("--propagate", "-s", parent, "p")
    assert status == 0, err
    doc = v4acl.get(tree.path("p"))
    for name, is_dir in (("sub", True), ("file", False)):
        got = v4acl.get(tree.path("p/" + name), verbose=True)["acl"]
        inherited = [e for e in got if e["flags"]["INHERITED"]]
        assert inherited
        assert v4acl.inherit(doc, is_dir, verbose=True) == inherited
        assert v4acl.inherit(doc["acl"], is_dir, verbose=True) == inherited
    assert v4acl.inherit(v4acl.parse("owner@:r::allow"), True) == []


def test_threads_agree(tree):
    seed(tree)
    for i in range(40):
        tree.file(f"inherits/f{i:02}", h.value(0, [h.user(1000 + i % 3, h.READ_DATA)]))
    os.chdir(tree.root)
    alone = list(v4acl.walk("."))
    results, failures = [], []

    def work():
        try:
            for _ in range(3):
                got = list(v4acl.walk("."))
                results.append(got == alone and
                               all(v4acl.get(p) == d for p, d in got))
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == [] and results == [True] * 24


def test_no_object_is_leaked(tree):
    """The sanitizer build leaves leak checks to the interpreter's own
    count: calls repeated, successful and failing, must not keep objects."""
    import gc
    seed(tree)
    tree.file("bare")
    os.chdir(tree.root)

    def calls():
        for p, _ in v4acl.walk(".", onerror=lambda e: None):
            v4acl.get(p, verbose=True)
        v4acl.set("types", v4acl.get("types"))
        v4acl.inherit(v4acl.get("inherits"), False)
        for bad in (lambda: v4acl.get("bare"), lambda: v4acl.parse("owner@:z::allow"),
                    lambda: v4acl.set("types", [entry(type="X")])):
            with pytest.raises((OSError, ValueError)):
                bad()

    calls()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(50):
        calls()
    gc.collect()
    # A leak of one object a call would be thousands.
    assert sys.getallocatedblocks() - before < 200


def test_python_m_v4acl_prints_getnfs4acl_j(tree):
    names = seed(tree)
    env = dict(os.environ)
    status, want, _ = tree.run("-j", "--", *names, "missing")
    proc = subprocess.run([sys.executable, "-m", "v4acl", *names, "missing"],
                          cwd=tree.root, env=env, capture_output=True)
    assert proc.stdout == want and status != 0 and proc.returncode != 0
    assert b"missing" in proc.stderr
