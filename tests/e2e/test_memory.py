# SPDX-License-Identifier: BSD-2-Clause
"""Allocation failures while reading a real attribute: the library's
out-of-memory test, run against a file on the mount."""
import os
import subprocess

from conftest import (DIR_INHERIT, FILE_INHERIT, SUCCESSFUL, AUDIT, DENY,
                      FULL_SET, everyone, named_group, names_env, owner, user,
                      value)

# The value that the out-of-memory test expects: four entries, on a
# directory since the first carries inheritance flags.
SAMPLE = value(0x10001, [
    owner(FULL_SET, flags=FILE_INHERIT | DIR_INHERIT),
    user(1000, 0x1301FF),
    named_group(1010, 0x6, DENY, flags=0x2),
    everyone(0x120089, AUDIT, flags=SUCCESSFUL),
])


def test_every_allocation_of_a_file_read_fails_cleanly(tree):
    tree.dir("d", SAMPLE)
    env = dict(os.environ, LC_ALL="C",
               V4ACL_OOM_FILE=os.fsdecode(tree.path("d")),
               ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1",
               **names_env())
    test = os.path.join(os.environ["V4ACL_BUILD_DIR"], "tests", "test_oom")
    proc = subprocess.run([test, "--gtest_filter=OutOfMemoryOnMount.*"],
                          env=env, capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "[  PASSED  ] 1 test." in proc.stdout
