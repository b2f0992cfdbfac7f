#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian packages from a copy of the source with
# dpkg-buildpackage, fails on any lintian error or warning, unpacks them
# into a scratch root (nothing is installed on the machine) and runs the
# command and builds programs against libv4acl-dev from there.
# usage: run.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/getnfs4acl-$version root=$work/root

fail() {
	echo "deb_package: $*" >&2
	exit 1
}

# The files of the checkout, changes not yet committed included, without
# build directories; a copy of everything when there is no git.
mkdir -p "$tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	git -C "$src" ls-files -z --cached --others --exclude-standard |
		(cd "$src" && while IFS= read -r -d '' f; do
			[ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"
		done) |
		tar -C "$src" --null -T - -cf - | tar -C "$tree" -xf -
else
	cp -a "$src/." "$tree"
	rm -rf "$tree/build" "$tree/obj-"*
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
	dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
	cat "$work/build.log" >&2
	fail "dpkg-buildpackage failed"
fi

arch=$(dpkg --print-architecture)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
changes=$work/getnfs4acl_${version}_${arch}.changes
[ -f "$changes" ] || fail "no $(basename "$changes")"

# Every tag at error or warning level fails; the rest is shown.
if ! lintian --fail-on error,warning --display-info "$changes" \
	>"$work/lintian.log" 2>&1; then
	cat "$work/lintian.log" >&2
	fail "lintian reports errors or warnings"
fi
grep -v 'root privileges' "$work/lintian.log" || true

deb() { echo "$work/${1}_${version}_${arch}.deb"; }
for pkg in libv4acl0 libv4acl-dev getnfs4acl python3-v4acl; do
	[ -f "$(deb $pkg)" ] || fail "no $(basename "$(deb $pkg)")"
	dpkg-deb -x "$(deb $pkg)" "$root"
done

# Each package holds its part, and the library package no maintainer
# script: ldconfig runs from a trigger.
has() { # has PACKAGE FILE...
	local pkg=$1 listing
	shift
	listing=$(dpkg-deb -c "$(deb "$pkg")" | awk '{print $6}')
	for f in "$@"; do
		grep -qx "\./$f" <<<"$listing" || fail "$pkg lacks $f"
	done
}
lib=usr/lib/$ma
has libv4acl0 "$lib/libv4acl.so.0" "$lib/libv4acl.so.$version" \
	usr/share/doc/libv4acl0/copyright
has libv4acl-dev usr/include/v4acl.h usr/include/v4acl.hpp \
	"$lib/libv4acl.so" "$lib/libv4acl.a" "$lib/pkgconfig/v4acl.pc" \
	usr/share/man/man3/v4acl.3.gz
has getnfs4acl usr/bin/getnfs4acl usr/share/man/man1/getnfs4acl.1.gz \
	usr/share/bash-completion/completions/getnfs4acl \
	usr/bin/setnfs4acl usr/share/man/man1/setnfs4acl.1.gz \
	usr/share/bash-completion/completions/setnfs4acl
py=usr/lib/python3/dist-packages/v4acl
ext=$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
has python3-v4acl "$py/__init__.py" "$py/__main__.py" "$py/__init__.pyi" \
	"$py/py.typed" "$py/_v4acl$ext" usr/share/doc/python3-v4acl/copyright
[[ $(dpkg-deb -f "$(deb python3-v4acl)" Depends) == *python3* ]] ||
	fail "python3-v4acl does not depend on python3"
if dpkg-deb -c "$(deb libv4acl0)" | awk '{print $6}' |
	grep -v -e "^\./$lib/libv4acl\.so\.0" -e '^\./usr/share/doc/' |
	grep -q '[^/]$'; then
	fail "libv4acl0 holds more than the shared library"
fi
control=$(dpkg-deb --ctrl-tarfile "$(deb libv4acl0)" | tar -t)
for f in symbols shlibs triggers; do
	grep -qx "\./$f" <<<"$control" || fail "libv4acl0 has no $f file"
done
grep -q -e '/postinst$' -e '/postrm$' <<<"$control" &&
	fail "libv4acl0 has maintainer scripts"
dpkg-deb -I "$(deb libv4acl0)" triggers | grep -qx 'activate-noawait ldconfig' ||
	fail "libv4acl0 does not trigger ldconfig"
[[ $(dpkg-deb -f "$(deb libv4acl-dev)" Depends) == *"libv4acl0 (= $version)"* ]] ||
	fail "libv4acl-dev does not depend on libv4acl0 (= $version)"

export LD_LIBRARY_PATH=$root/$lib
out=$("$root/usr/bin/getnfs4acl" -H) || fail "getnfs4acl -H exited with status $?"
first=${out%%$'\n'*}
[ "$first" = "getnfs4acl $version -- get NFSv4 file or directory access control lists." ] ||
	fail "getnfs4acl -H began with '$first'"
[ "$("$root/usr/bin/setnfs4acl" --version)" = "setnfs4acl $version" ] ||
	fail "setnfs4acl --version printed something else"

# The module imports from the unpacked package and reads a file's ACL;
# a file without one gives ENODATA (tmp may have no such attribute at all).
printf 'x' >"$work/file"
PYTHONPATH=$root/usr/lib/python3/dist-packages python3 -c '
import errno, sys, v4acl
assert v4acl.__version__ == sys.argv[2], v4acl.__version__
assert v4acl.trivial(0o644, False)[0]["tag"] == "owner@"
try:
    v4acl.get(sys.argv[1])
except OSError as e:
    assert e.errno in (errno.ENODATA, errno.EOPNOTSUPP) and e.filename == sys.argv[1]
' "$work/file" "$version" || fail "the unpacked python3-v4acl does not work"

# Programs built with the unpacked libv4acl-dev: pkg-config's prefix moves
# to the scratch root, the dependencies' files are the machine's.
pc=(pkg-config "--define-variable=prefix=$root/usr")
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
"${pc[@]}" --libs v4acl | grep -q -- "-L$root/$lib " ||
	fail "v4acl.pc does not name $lib"
expect='            owner@:rw--------c---:-------:allow
         everyone@:r-----a-R-c---:-------:allow'
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer_c" \
	"$src/tests/install/consumer.c" $("${pc[@]}" --cflags --libs v4acl) ||
	fail "a C program does not build against libv4acl-dev"
[ "$("$work/consumer_c")" = "$expect" ] || fail "the C program printed something else"
# shellcheck disable=SC2046
cc -std=c11 -o "$work/consumer_static" "$src/tests/install/consumer.c" \
	-static $("${pc[@]}" --static --cflags --libs v4acl) 2>"$work/link.log" ||
	{ cat "$work/link.log" >&2; fail "a static C program does not link"; }
[ "$("$work/consumer_static")" = "$expect" ] || fail "the static program printed something else"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror -o "$work/consumer_cxx" \
	"$src/tests/install/consumer.cpp" $("${pc[@]}" --cflags --libs v4acl) ||
	fail "a C++ program does not build against libv4acl-dev"
[ "$("$work/consumer_cxx")" = "${expect%%$'\n'*}" ] ||
	fail "the C++ program printed something else"
echo "libv4acl0, libv4acl-dev, getnfs4acl and python3-v4acl $version pass lintian and work unpacked"
