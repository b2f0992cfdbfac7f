#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Extracts the example program of a man page (the .EX block after the
# comment that names this test), undoes the roff escapes and builds it.
# usage: man_example.sh PAGE CC INCLUDE_DIR LIBRARY [CFLAGS]
set -euo pipefail
page=$1 cc=$2 inc=$3 lib=$4 extra=${5:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed -n '/^\.\\" The example is compiled/,/^\.EE/p' "$page" |
	sed -e '1,2d' -e '$d' \
	    -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\&//g' \
	    -e 's/\\e/\\/g' >"$dir/example.c"
if ! grep -q '^main(' "$dir/example.c"; then
	echo "no example program found in $page" >&2
	exit 1
fi
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $extra -I"$inc" \
	-o "$dir/example" "$dir/example.c" "$lib"
echo "example of $(basename "$page") builds"
