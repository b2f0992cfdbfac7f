#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian package from a fresh plain configure of the source, as a
# user would, then inspects and unpacks it with dpkg-deb and runs the
# unpacked program.  usage: run.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build root=$work/root

fail() {
	echo "deb_package: $*" >&2
	exit 1
}

if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_INSTALL_PREFIX=/usr -DV4ACL_BUILD_TESTS=OFF \
	-DV4ACL_BUILD_BENCH=OFF &&
	cmake --build "$build" -j "$(nproc)" &&
	(cd "$build" && cpack -G DEB); } >"$work/build.log" 2>&1; then
	cat "$work/build.log" >&2
	fail "building the package failed"
fi

arch=$(dpkg --print-architecture)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
deb=$build/getnfs4acl_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") in the build directory"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = getnfs4acl ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = admin ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# The library and the program link the C library, the XDR and JSON ones.
for dep in libc6 libtirpc libbsd libjansson; do
	[[ $depends == *"$dep"* ]] || fail "Depends '$depends' lacks $dep"
done

# Everything stands under /usr; a staging path would show up here.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
stray=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$listing" || true)
[ -z "$stray" ] || fail "files outside /usr: $stray"

dpkg-deb -x "$deb" "$root"
libdir=$root/usr/lib/$ma
for f in usr/bin/getnfs4acl usr/include/v4acl.h \
	"usr/lib/$ma/libv4acl.so.$version" "usr/lib/$ma/libv4acl.a" \
	"usr/lib/$ma/pkgconfig/v4acl.pc" \
	usr/share/man/man1/getnfs4acl.1.gz usr/share/man/man3/v4acl.3.gz \
	usr/share/bash-completion/completions/getnfs4acl; do
	[ -f "$root/$f" ] || fail "$f missing from the package"
done
[ -x "$root/usr/bin/getnfs4acl" ] || fail "usr/bin/getnfs4acl is not executable"
# The soname and development links point at the real library.
for link in libv4acl.so.0 libv4acl.so; do
	[ -L "$libdir/$link" ] || fail "usr/lib/$ma/$link is not a symbolic link"
	[ "$(readlink -f "$libdir/$link")" = "$libdir/libv4acl.so.$version" ] ||
		fail "usr/lib/$ma/$link points at $(readlink "$libdir/$link")"
done
soname=$(readelf -d "$libdir/libv4acl.so.$version" |
	sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libv4acl.so.0 ] || fail "soname is '$soname'"
grep -qx 'prefix=/usr' "$libdir/pkgconfig/v4acl.pc" ||
	fail "v4acl.pc: $(grep '^prefix=' "$libdir/pkgconfig/v4acl.pc")"
PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig \
	pkg-config --libs v4acl | grep -q -- "-L$libdir " ||
	fail "v4acl.pc does not name usr/lib/$ma"
zcat "$root/usr/share/man/man1/getnfs4acl.1.gz" | grep -q '^\.TH GETNFS4ACL 1' ||
	fail "getnfs4acl.1.gz is not the man page"

out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/getnfs4acl" -H) ||
	fail "getnfs4acl -H exited with status $?"
first=${out%%$'\n'*}
[ "$first" = "getnfs4acl $version -- get NFSv4 file or directory access control lists." ] ||
	fail "getnfs4acl -H began with '$first'"
[[ $out == *"getnfs4acl(1) manpage."* ]] || fail "getnfs4acl -H lacks the man page reference"
echo "$(basename "$deb") is complete and its program runs"
