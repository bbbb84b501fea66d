#!/usr/bin/env bash
# Builds the Debian package into a scratch directory and checks its name,
# control fields and contents, then unpacks it and runs the program.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is missing: skipped"; exit 77; }
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "dpkg-shlibdeps is missing: skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
arch=$(dpkg --print-architecture)
deb=$("$source/scripts/make-deb" "$build" "$stage")
[ "$deb" = "$stage/tersify_${version}_${arch}.deb" ] || fail "unexpected package name $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tersify ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# libpng and zlib are linked in: only the C and C++ runtimes may be needed.
depends=$(field Depends)
echo "Depends: $depends"
echo "$depends" | grep -q '\blibc6\b' || fail "Depends lacks libc6"
for dep in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g'); do
  case $dep in
    libc6|libstdc++6|libgcc-s1) ;;
    *) fail "unexpected dependency $dep" ;;
  esac
done

expected="./usr/bin/tersify
./usr/share/doc/tersify/LICENSE
./usr/share/doc/tersify/README.md
./usr/share/man/man1/tersify.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "package files differ:"$'\n'"$files"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"

dpkg-deb -x "$deb" "$stage/root"
banner=$("$stage/root/usr/bin/tersify" -v | head -n1)
[ "$banner" = "Tersify version $version" ] || fail "packaged program printed: $banner"
gzip -t "$stage/root/usr/share/man/man1/tersify.1.gz" || fail "manual page is not gzip"
echo "package checked"
