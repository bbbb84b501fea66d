#!/usr/bin/env bash
# Builds the Debian packages into a scratch directory and checks their
# names, control fields and contents, then unpacks them and runs the
# program; with the library (WITH_LIBRARY 1) also builds the README's
# example program against the unpacked development package, runs it, and
# imports the unpacked Python module.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION [WITH_LIBRARY]
set -euo pipefail
build=$1 source=$2 version=$3 with_library=${4:-0}
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is missing: skipped"; exit 77; }
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "dpkg-shlibdeps is missing: skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
arch=$(dpkg --print-architecture)
made=$("$source/scripts/make-deb" "$build" "$stage")
expected_debs="$stage/tersify_${version}_${arch}.deb"
if [ "$with_library" = 1 ]; then
  expected_debs+=$'\n'"$stage/libtersify0_${version}_${arch}.deb
$stage/libtersify-dev_${version}_${arch}.deb
$stage/python3-tersify_${version}_all.deb"
fi
[ "$made" = "$expected_debs" ] || fail "make-deb made:"$'\n'"$made"

# check_package DEB PACKAGE ARCHITECTURE FILES: the control fields every
# package has, its files (symbolic links as "name -> target") and owners.
check_package() {
  local deb=$1 package=$2 architecture=$3 expected=$4
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "$package: Version: $(field Version)"
  [ "$(field Architecture)" = "$architecture" ] || fail "$package: Architecture: $(field Architecture)"
  [ -n "$(field Maintainer)" ] || fail "$package: no Maintainer"
  [ -n "$(field Description)" ] || fail "$package: no Description"
  [ -n "$(field Section)" ] || fail "$package: no Section"
  local files owners
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6 ($1 ~ /^l/ ? " -> " $8 : "")}' | LC_ALL=C sort)
  [ "$files" = "$expected" ] || fail "$package: files differ:"$'\n'"$files"
  owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
  [ "$owners" = root/root ] || fail "$package: files not owned by root: $owners"
}

# runtime_only DEPENDS [ALSO]: libpng and zlib are linked in, so only the C
# and C++ runtimes may be needed, and the packages named in ALSO.
runtime_only() {
  echo "$1" | grep -q '\blibc6\b' || fail "Depends lacks libc6: $1"
  for dep in $(echo "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g'); do
    case " libc6 libstdc++6 libgcc-s1 ${2:-} " in
      *" $dep "*) ;;
      *) fail "unexpected dependency $dep" ;;
    esac
  done
}

deb="$stage/tersify_${version}_${arch}.deb"
check_package "$deb" tersify "$arch" "./usr/bin/tersify
./usr/share/doc/tersify/LICENSE
./usr/share/doc/tersify/README.md
./usr/share/man/man1/tersify.1.gz"
echo "tersify Depends: $(dpkg-deb -f "$deb" Depends)"
runtime_only "$(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$stage/root"
banner=$("$stage/root/usr/bin/tersify" -v | head -n1)
[ "$banner" = "Tersify version $version" ] || fail "packaged program printed: $banner"
gzip -t "$stage/root/usr/share/man/man1/tersify.1.gz" || fail "manual page is not gzip"

if [ "$with_library" != 1 ]; then
  echo "package checked"
  exit 0
fi

# --- the library's packages ----------------------------------------------
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
libdir=${libdir:-lib}
runtime="$stage/libtersify0_${version}_${arch}.deb"
dev="$stage/libtersify-dev_${version}_${arch}.deb"
python="$stage/python3-tersify_${version}_all.deb"

check_package "$runtime" libtersify0 "$arch" "./usr/$libdir/libtersify.so.0 -> libtersify.so.$version
./usr/$libdir/libtersify.so.$version
./usr/share/doc/libtersify0/copyright"
echo "libtersify0 Depends: $(dpkg-deb -f "$runtime" Depends)"
# The shared library loads Debian's libtiff (whose libtiff.a is not
# position-independent).
runtime_only "$(dpkg-deb -f "$runtime" Depends)" libtiff6
[ "$(dpkg-deb -f "$runtime" Section)" = libs ] || fail "libtersify0's Section: $(dpkg-deb -f "$runtime" Section)"
dpkg-deb -e "$runtime" "$stage/control"
[ "$(cat "$stage/control/shlibs")" = "libtersify 0 libtersify0 (>= $version)" ] \
  || fail "libtersify0's shlibs: $(cat "$stage/control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$stage/control/triggers" || fail "libtersify0 does not trigger ldconfig"

check_package "$dev" libtersify-dev "$arch" "./usr/include/tersify.h
./usr/$libdir/libtersify.a
./usr/$libdir/libtersify.so -> libtersify.so.0
./usr/$libdir/pkgconfig/tersify.pc
./usr/share/doc/libtersify-dev/copyright
./usr/share/man/man3/tersify.3.gz"
[ "$(dpkg-deb -f "$dev" Depends)" = "libtersify0 (= $version)" ] || fail "libtersify-dev Depends: $(dpkg-deb -f "$dev" Depends)"
[ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "libtersify-dev's Section: $(dpkg-deb -f "$dev" Section)"

check_package "$python" python3-tersify all "./usr/lib/python3/dist-packages/tersify/__init__.py
./usr/share/doc/python3-tersify/copyright"
[ "$(dpkg-deb -f "$python" Depends)" = "python3, libtersify0 (= $version)" ] \
  || fail "python3-tersify Depends: $(dpkg-deb -f "$python" Depends)"

for deb in "$runtime" "$dev" "$python"; do
  dpkg-deb -x "$deb" "$stage/root"
done
root="$stage/root"
gzip -t "$root/usr/share/man/man3/tersify.3.gz" || fail "tersify.3 is not gzip"
grep -qx 'prefix=/usr' "$root/usr/$libdir/pkgconfig/tersify.pc" || fail "tersify.pc does not name /usr"

# The unpacked tree as a system root: the example builds and runs against it.
export PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root"
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
cc -std=c99 -Wall -Wextra -pedantic -Werror "$source/tests/install/example.c" -o "$stage/example" \
  $(pkg-config --cflags --libs tersify) || fail "the example does not build against the packages"
LD_LIBRARY_PATH="$root/usr/$libdir" "$source/tests/install/example_test.sh" "$stage/example" "$source" >/dev/null \
  || fail "the example built against the packages failed"

reported=$(env -u TERSIFY_LIBRARY PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/usr/lib/python3/dist-packages" \
           LD_LIBRARY_PATH="$root/usr/$libdir" python3 -c 'import tersify; print(tersify.version())') \
  || fail "the packaged Python module does not load the packaged library"
[ "$reported" = "$version" ] || fail "the packaged Python module reports $reported"
echo "packages checked"
