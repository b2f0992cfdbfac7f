# SPDX-License-Identifier: BSD-2-Clause
"""The environment under which the commands take names from the test
passwd and group files (tests/data) through nss_wrapper.  The CMake tests
get the same from V4ACL_TEST_ENV, the shell scripts from
tools/nss_env.sh."""

import os


def nss_wrapper_env(library, data):
    """Variables that preload library (libnss_wrapper.so) and point it at
    the passwd and group files in the directory data."""
    return {
        "LD_PRELOAD": library,
        "NSS_WRAPPER_PASSWD": os.path.join(data, "passwd"),
        "NSS_WRAPPER_GROUP": os.path.join(data, "group"),
    }
