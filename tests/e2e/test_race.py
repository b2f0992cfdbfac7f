# SPDX-License-Identifier: BSD-2-Clause
"""A path replaced while it is read: the entries and the header printed
for it always come from one file.

A symbolic link flips between a file and a directory as fast as another
process can rename; the directory's ACL holds inheritance flags, which
decode only for a directory, and the two differ in owner and mode.  Any
mix-up shows as a spurious "acl_nfs4_xattr_load() failed" or as a header
that does not belong to the entries under it.
"""

import os
import subprocess
import sys
import tempfile

import pytest

from conftest import (
    DIR_INHERIT, FILE_INHERIT, XATTR, command_env, everyone, header, lines, owner, run,
    value,
)

FILE_ACL = value(0, [owner(0x1F01FF)])
DIR_ACL = value(0, [everyone(0x1, flags=FILE_INHERIT | DIR_INHERIT)])
FILE_OUT = header("l", uid=0, gid=0, mode="0o100644") + lines(
    "            owner@:rwxpDdaARWcCos:-------:allow")
DIR_OUT = header("l", uid=1001, gid=1010, mode="0o40750") + lines(
    "         everyone@:r-------------:fd-----:allow")

RUNS = 300
OPERANDS = 10

FLIPPER = """
import os, sys
os.chdir(sys.argv[1])
while True:
    for target in ("f", "d"):
        os.symlink(target, "l.new")
        os.replace("l.new", "l")
"""


def blocks(out):
    """The report cut into the two known blocks; None if it is not made of
    them alone."""
    found = []
    while out:
        for name, block in (("f", FILE_OUT), ("d", DIR_OUT)):
            if out.startswith(block):
                found.append(name)
                out = out[len(block):]
                break
        else:
            return None
    return found


def race(root, store, extra_env=None):
    os.close(os.open(os.path.join(root, "f"), os.O_CREAT | os.O_WRONLY, 0o644))
    os.chmod(os.path.join(root, "f"), 0o644)
    os.mkdir(os.path.join(root, "d"))
    os.chown(os.path.join(root, "d"), 1001, 1010)
    os.chmod(os.path.join(root, "d"), 0o750)
    store(os.path.join(root, "f"), FILE_ACL)
    store(os.path.join(root, "d"), DIR_ACL)
    os.symlink("f", os.path.join(root, "l"))

    flipper = subprocess.Popen([sys.executable, "-c", FLIPPER, root])
    seen = set()
    bad = []
    try:
        for _ in range(RUNS):
            status, out, err = run(["l"] * OPERANDS, cwd=root, env=extra_env)
            got = blocks(out)
            if status != 0 or err or got is None or len(got) != OPERANDS:
                bad.append((status, out, err))
            else:
                seen.update(got)
    finally:
        flipper.kill()
        flipper.wait()
    assert bad == []
    # Both files were met, or the test proved nothing.
    assert seen == {"f", "d"}


def test_flipping_link_on_mount(tree):
    race(tree.root.as_posix(), lambda p, raw: os.setxattr(p, XATTR, raw))


def test_flipping_link_on_local_file_system():
    # tmpfs, whose calls cost what local ones do; the interposer serves the
    # attribute from user.nfs4_acl_xdr there.
    shim = os.path.join(os.environ["V4ACL_BUILD_DIR"], "bench", "xattr_shim.so")
    if not os.path.exists(shim):
        pytest.fail(f"{shim} is missing: build with the benchmarks", pytrace=False)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    preload = command_env()["LD_PRELOAD"] + ":" + shim
    with tempfile.TemporaryDirectory(dir=base) as root:
        race(root, lambda p, raw: os.setxattr(p, "user.nfs4_acl_xdr", raw),
             {"LD_PRELOAD": preload})
