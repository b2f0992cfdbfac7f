# SPDX-License-Identifier: BSD-2-Clause
"""The tests of the Python module v4acl, on a mounted nfs4aclfs.

They take the mount, the trees and the command runners of the end-to-end
tests (tests/e2e/conftest.py) and compare the module with the real
commands.  The interpreter runs with nss_wrapper preloaded (run.sh), so
the module's names come from the test passwd and group files as the
commands' do; ctest (ctest -R python) sets the environment.
"""

import importlib.util
import os

import pytest

_E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                    os.pardir, "tests", "e2e", "conftest.py")
_spec = importlib.util.spec_from_file_location("e2e_harness", _E2E)
harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(harness)


def pytest_configure(config):
    missing = [k for k in harness.REQUIRED_ENV if not os.environ.get(k)]
    if missing:
        raise pytest.UsageError("run these tests through ctest (ctest -R python); "
                                "missing: " + ", ".join(missing))
    if "nss_wrapper" not in os.environ.get("LD_PRELOAD", ""):
        raise pytest.UsageError("the interpreter needs nss_wrapper preloaded "
                                "(python/tests/run.sh)")


@pytest.fixture(scope="session")
def mount(tmp_path_factory):
    with harness.mounted(tmp_path_factory.mktemp("nfs4aclfs"),
                         *harness.delay_options(harness.session_delay())) as m:
        yield m


@pytest.fixture
def tree(mount, request):
    return harness.new_tree(mount, request)
