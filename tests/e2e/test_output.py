# SPDX-License-Identifier: BSD-2-Clause
"""Standard output that cannot be written: a full disk, a closed stream,
a reader that went away.  None of them may end in success."""

import os
import signal
import subprocess

import pytest

from conftest import ENTRY_A, ENTRY_B, binary, command_env, value

ACL = value(0, [ENTRY_A, ENTRY_B] * 4)
FULL = b"getnfs4acl: stdout: No space left on device\n"


@pytest.fixture
def devfull():
    with open("/dev/full", "wb") as f:
        yield f


@pytest.mark.parametrize("opts", [[], ["-q"], ["-j"], ["-v", "-n"]])
def test_full_disk_fails(tree, devfull, opts):
    tree.file("f", ACL)
    assert tree.run(*opts, "f", stdout=devfull) == (1, None, FULL)


def test_full_disk_stops_the_run(tree, devfull):
    # Far more than one buffer of output, then a file that would warn:
    # once the stream has failed nothing more is written or tried.
    names = [tree.file(f"f{i:03d}", ACL) for i in range(200)]
    tree.file("corrupt", b"\0\0\0")
    status, _, err = tree.run(*names, "corrupt", stdout=devfull)
    assert (status, err) == (1, FULL)


def test_extended_help_to_full_disk(tree, devfull):
    assert tree.run("-H", stdout=devfull) == (1, None, FULL)


def test_render_failure_keeps_its_cause(tree, devfull):
    # An entry type the renderer refuses, after a header that is still in
    # the buffer: flushing it fails, and the message gives the first cause.
    tree.file("bad", value(0, [(7, 0, 1, 1, 1)]))
    status, _, err = tree.run("bad", stdout=devfull)
    assert (status, err) == (
        1, b"bad: acl_to_text() failed: Invalid argument\n" + FULL)


@pytest.mark.parametrize("opts", [[], ["-j"]])
def test_closed_stdout_fails(tree, opts):
    tree.file("f", ACL)
    # Descriptor 1 closed in the child before it starts (>&-).
    proc = subprocess.run([binary(), *opts, "f"], cwd=tree.root,
                          env=command_env(), stdin=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=60,
                          preexec_fn=lambda: os.close(1))
    assert (proc.returncode, proc.stderr) == (
        1, b"getnfs4acl: stdout: Bad file descriptor\n")


def test_closed_stdout_unused_is_no_failure(tree):
    # Nothing to write (the file has no ACL): the closed stream is unused.
    tree.file("none")
    proc = subprocess.run([binary(), "none"], cwd=tree.root,
                          env=command_env(), stdin=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=60,
                          preexec_fn=lambda: os.close(1))
    assert (proc.returncode, proc.stderr) == (255, b"")


def test_reader_gone_is_sigpipe(tree):
    tree.file("f", ACL)
    r, w = os.pipe()
    os.close(r)
    try:
        proc = subprocess.run([binary(), "f"], cwd=tree.root, env=command_env(),
                              stdin=subprocess.DEVNULL, stdout=w,
                              stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(w)
    assert (proc.returncode, proc.stderr) == (-signal.SIGPIPE, b"")
