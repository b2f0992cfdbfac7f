# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the shell scripts whose commands take names from the test
# passwd and group files (tests/data) through nss_wrapper; CMake's tests
# get the same from V4ACL_TEST_ENV, the Python ones from
# tools/pylib/nss_env.py.  Sets
#   v4acl_nss_lib    the path of libnss_wrapper.so
#   v4acl_nss_files  NSS_WRAPPER_PASSWD=... NSS_WRAPPER_GROUP=...
#   v4acl_nss_env    LD_PRELOAD of the library and v4acl_nss_files
# as words for env(1) or an export.
v4acl_nss_data=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/data" && pwd)
v4acl_nss_lib=$(dpkg -L libnss-wrapper | grep '/libnss_wrapper\.so$' | head -n 1)
v4acl_nss_files=(NSS_WRAPPER_PASSWD="$v4acl_nss_data/passwd"
	NSS_WRAPPER_GROUP="$v4acl_nss_data/group")
v4acl_nss_env=(LD_PRELOAD="$v4acl_nss_lib" "${v4acl_nss_files[@]}")
