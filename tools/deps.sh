# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the project's scripts: makes sure the Debian packages that a
# step needs are installed.  As root it installs what is missing; otherwise
# it prints the apt-get line that would and fails.

V4ACL_BUILD_PACKAGES="g++ make cmake pkg-config libtirpc-dev libbsd-dev libjansson-dev libsimdjson-dev libfuse3-dev fuse3 python3"
# mandoc lints the man pages; valgrind checks the command for leaks;
# build-essential, dpkg-dev and debhelper build the Debian packages, and
# lintian checks them.
V4ACL_DEB_PACKAGES="build-essential dpkg-dev debhelper lintian"
V4ACL_TEST_PACKAGES="$V4ACL_BUILD_PACKAGES libgtest-dev libgmock-dev libnss-wrapper python3-pytest mandoc valgrind $V4ACL_DEB_PACKAGES"
# bench/e2e and the benchmarks.  The tests take them too, so that the
# benchmarks' smoke tests build and run wherever the tests do.
V4ACL_BENCH_PACKAGES="$V4ACL_BUILD_PACKAGES libbenchmark-dev hyperfine attr time libnss-wrapper"
V4ACL_TEST_PACKAGES="$V4ACL_TEST_PACKAGES libbenchmark-dev hyperfine attr time"
# tools/test checks the formatting of every C and C++ file.
V4ACL_TEST_PACKAGES="$V4ACL_TEST_PACKAGES clang-format"
# The Python module (python/): its headers and pybind11 to build it,
# pytest to test it; dh-python packages it as python3-v4acl.
V4ACL_PYTHON_PACKAGES="python3-dev pybind11-dev python3-pytest"
V4ACL_DEB_PACKAGES="$V4ACL_DEB_PACKAGES $V4ACL_PYTHON_PACKAGES dh-python"
V4ACL_TEST_PACKAGES="$V4ACL_TEST_PACKAGES $V4ACL_PYTHON_PACKAGES dh-python"
# The Samba tests (tests/samba) start smbd themselves; its nfs4acl_xattr
# module is in samba-vfs-modules, which --no-install-recommends leaves out
# unless named.
V4ACL_TEST_PACKAGES="$V4ACL_TEST_PACKAGES samba smbclient samba-vfs-modules"

v4acl_need() {
	local missing=() pkg
	for pkg in "$@"; do
		if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
			missing+=("$pkg")
		fi
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	if [ "$(id -u)" -ne 0 ]; then
		echo "missing packages; install them with:" >&2
		echo "  apt-get install -y ${missing[*]}" >&2
		return 1
	fi
	echo "installing: ${missing[*]}" >&2
	apt-get update -qq >&2 &&
		DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
