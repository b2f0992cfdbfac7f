#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a scratch prefix and builds a program against it
# with nothing but pkg-config.  usage: run.sh BUILD_DIR SOURCE_DIR [CXXFLAGS]
set -euo pipefail
build=$1 src=$2 extra=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name v4acl.pc)")
export PKG_CONFIG_PATH=$pcdir
test -x "$prefix/bin/getnfs4acl"
test -f "$prefix/include/v4acl.h"
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 -Wall -Wextra -Werror $extra -o "$prefix/consumer" \
	"$src/tests/install/consumer.cpp" $(pkg-config --cflags --libs v4acl)
out=$(LD_LIBRARY_PATH="$(dirname "$pcdir")" "$prefix/consumer")
expect='            owner@:rw--------c---:-------:allow'
if [ "$out" != "$expect" ]; then
	printf 'unexpected output:\n%s\n' "$out" >&2
	exit 1
fi
echo "installed library builds and runs"
