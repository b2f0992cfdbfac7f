#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a scratch prefix, builds programs against it with
# nothing but pkg-config (a C++ one against the shared library, a C one
# statically) and checks that the shared library exports what the installed
# headers declare.  usage: run.sh BUILD_DIR SOURCE_DIR [CXXFLAGS]
# With sanitizer flags the C program links the static library but not the
# C library statically, which the sanitizer runtimes do not allow.
set -euo pipefail
build=$1 src=$2 extra=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name v4acl.pc)")
libdir=$(dirname "$pcdir")
export PKG_CONFIG_PATH=$pcdir
test -x "$prefix/bin/getnfs4acl"
test -f "$prefix/include/v4acl.h"
test -f "$prefix/include/v4acl.hpp"

expect='            owner@:rw--------c---:-------:allow'
check() { # check NAME OUTPUT EXPECTED
	if [ "$2" != "$3" ]; then
		printf '%s: unexpected output:\n%s\n' "$1" "$2" >&2
		exit 1
	fi
}

# shellcheck disable=SC2046,SC2086
c++ -std=c++20 -Wall -Wextra -Werror $extra -o "$prefix/consumer" \
	"$src/tests/install/consumer.cpp" $(pkg-config --cflags --libs v4acl)
check consumer "$(LD_LIBRARY_PATH="$libdir" "$prefix/consumer")" "$expect"

static=-static
if [ -n "$extra" ]; then
	# Without the shared library -lv4acl takes the archive.
	rm -f "$libdir"/libv4acl.so*
	static=
fi
# The glibc warnings about name look-ups in static programs are expected.
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror -pedantic $extra -o "$prefix/consumer_c" \
	"$src/tests/install/consumer.c" $static \
	$(pkg-config --static --cflags --libs v4acl) 2>"$prefix/link.log" ||
	{ cat "$prefix/link.log" >&2; exit 1; }
if [ -n "$static" ] && ldd "$prefix/consumer_c" >/dev/null 2>&1; then
	echo "consumer_c is not a static program" >&2
	exit 1
fi
check consumer_c "$("$prefix/consumer_c")" "$expect
         everyone@:r-----a-R-c---:-------:allow"

if [ -z "$static" ]; then
	cmake --install "$build" --prefix "$prefix" >/dev/null
fi
python3 "$src/tests/install/exports.py" "$libdir/libv4acl.so" \
	"$prefix/include/v4acl.h" "$prefix/include/v4acl.hpp"
echo "installed library builds and runs, shared and static"
