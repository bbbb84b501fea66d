#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, runs the installed program,
# renders the installed manual page with warnings on, then uninstalls and
# expects an empty tree. With the library (WITH_LIBRARY 1) it also installs
# the library's components into another scratch DESTDIR, checks the shared
# library's name and exports, builds the README's example program against
# the installed header and libraries through pkg-config (once with the
# shared library, once with the static one) and runs it, optimizes the
# sample through the installed Python module, and uninstalls them. Writes
# nothing outside its scratch directories except the build's
# install_manifest_*.txt files and the tersify.pc it configures.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION [WITH_LIBRARY]
set -euo pipefail
build=$1 source=$2 version=$3 with_library=${4:-0}
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
libstage=$(mktemp -d)
trap 'rm -rf "$stage" "$libstage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local --component tersify >/dev/null

expected="usr/local/bin/tersify
usr/local/share/doc/tersify/LICENSE
usr/local/share/doc/tersify/README.md
usr/local/share/man/man1/tersify.1"
actual=$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$actual"
[ -x "$stage/usr/local/bin/tersify" ] || fail "the program is not executable"
cmp -s "$source/README.md" "$stage/usr/local/share/doc/tersify/README.md" || fail "README differs"

banner=$("$stage/usr/local/bin/tersify" -v | head -n1)
[ "$banner" = "Tersify version $version" ] || fail "installed program printed: $banner"

# man(1) reports groff's warnings on standard error with --warnings.
man_clean() {
  if command -v man >/dev/null 2>&1; then
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) || fail "man failed on $1: $warnings"
    [ -z "$warnings" ] || fail "man warned on $1: $warnings"
  fi
}
man_clean "$stage/usr/local/share/man/man1/tersify.1"

DESTDIR="$stage" cmake -DMANIFEST="$build/install_manifest_tersify.txt" -P "$source/cmake/uninstall.cmake" >/dev/null
left=$(cd "$stage" && find . -type f)
[ -z "$left" ] || fail "uninstall left: $left"
[ ! -d "$stage/usr/local/share/doc/tersify" ] || fail "uninstall left the doc directory"

if [ "$with_library" != 1 ]; then
  echo "installed, ran, rendered and uninstalled (no library in this build)"
  exit 0
fi

# --- the library's components --------------------------------------------
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
libdir=${libdir:-lib}
components="libtersify libtersify-dev python3-tersify"
for component in $components; do
  DESTDIR="$libstage" cmake --install "$build" --prefix /usr/local --component "$component" >/dev/null
done
lib="$libstage/usr/local/$libdir"

# Each component holds exactly its files (the manifests list them).
listed() { sed "s|^/usr/local/||" "$build/install_manifest_$1.txt" | LC_ALL=C sort; }
[ "$(listed libtersify)" = "$libdir/libtersify.so.0
$libdir/libtersify.so.$version" ] || fail "component libtersify holds:"$'\n'"$(listed libtersify)"
[ "$(listed libtersify-dev)" = "include/tersify.h
$libdir/libtersify.a
$libdir/libtersify.so
$libdir/pkgconfig/tersify.pc
share/man/man3/tersify.3" ] || fail "component libtersify-dev holds:"$'\n'"$(listed libtersify-dev)"
[ "$(listed python3-tersify)" = "lib/python3/dist-packages/tersify/__init__.py" ] \
  || fail "component python3-tersify holds:"$'\n'"$(listed python3-tersify)"
cmp -s "$source/include/tersify.h" "$libstage/usr/local/include/tersify.h" || fail "the installed header differs"

# The shared library's name, links and exports.
[ -f "$lib/libtersify.so.$version" ] && [ ! -L "$lib/libtersify.so.$version" ] || fail "no libtersify.so.$version"
[ "$(readlink "$lib/libtersify.so.0")" = "libtersify.so.$version" ] || fail "libtersify.so.0 does not link to the library"
[ "$(readlink "$lib/libtersify.so")" = libtersify.so.0 ] || fail "libtersify.so does not link to libtersify.so.0"
soname=$(readelf -d "$lib/libtersify.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtersify.so.0 ] || fail "SONAME is '$soname'"
# Symbol versions and the version nodes themselves (type A) aside.
exported=$(nm -D --defined-only "$lib/libtersify.so.$version" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' |
           LC_ALL=C sort)
declared=$(sed -n 's/^TERSIFY_API .*\b\(tersify_[a-z_]*\)(.*/\1/p' "$source/include/tersify.h" | LC_ALL=C sort)
others=$(echo "$exported" | grep -vxF -e _init -e _fini $(printf -- '-e %s ' $declared) || true)
[ -z "$others" ] || fail "the library exports more than the header declares:"$'\n'"$others"
missing=$(echo "$declared" | grep -vxF -f <(echo "$exported") || true)
[ -z "$missing" ] || fail "the library does not export:"$'\n'"$missing"
if readelf -d "$lib/libtersify.so.$version" | grep -q 'NEEDED.*libz\.so'; then
  fail "the shared library loads the system zlib"
fi

# pkg-config, pointed at the staged tree.
export PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$libstage"
[ "$(pkg-config --modversion tersify)" = "$version" ] || fail "pkg-config reports $(pkg-config --modversion tersify)"
grep -qx 'prefix=/usr/local' "$lib/pkgconfig/tersify.pc" || fail "tersify.pc does not name the prefix of the install"
cflags=(-std=c99 -Wall -Wextra -pedantic -Werror)
cc "${cflags[@]}" "$source/tests/install/example.c" -o "$libstage/example-shared" \
  $(pkg-config --cflags --libs tersify) || fail "the example does not build against the shared library"
readelf -d "$libstage/example-shared" | grep -q 'NEEDED.*\[libtersify\.so\.0\]' \
  || fail "the example does not need libtersify.so.0"
# The static archive, asked for by name since the shared library sits beside it.
cc "${cflags[@]}" "$source/tests/install/example.c" -o "$libstage/example-static" \
  $(pkg-config --cflags tersify) $(pkg-config --static --libs tersify | sed 's/-ltersify\b/-l:libtersify.a/') \
  || fail "the example does not build against the static library"
if readelf -d "$libstage/example-static" | grep -q 'NEEDED.*\(libtersify\|libz\.so\|libpng\)'; then
  fail "the statically linked example needs: $(readelf -d "$libstage/example-static" | grep NEEDED)"
fi
LD_LIBRARY_PATH="$lib" "$source/tests/install/example_test.sh" "$libstage/example-shared" "$source" >/dev/null \
  || fail "the example linked with the shared library failed"
"$source/tests/install/example_test.sh" "$libstage/example-static" "$source" >/dev/null \
  || fail "the example linked with the static library failed"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

# The installed Python module finds the library by its SONAME.
reported=$(env -u TERSIFY_LIBRARY PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$libstage/usr/local/lib/python3/dist-packages" \
           LD_LIBRARY_PATH="$lib" python3 -c '
import sys, tersify
assert tersify.__file__.startswith(sys.argv[1]), tersify.__file__
with open(sys.argv[2], "rb") as f:
    data = f.read()
with open(sys.argv[3], "wb") as f:
    f.write(tersify.optimize(data, level=3))
print(tersify.version())' "$libstage/usr/local/lib" "$source/samples/sample.png" "$libstage/python.png") \
  || fail "the installed Python module failed"
[ "$reported" = "$version" ] || fail "the Python module reports version $reported"
PYTHONDONTWRITEBYTECODE=1 python3 "$source/tests/python/pngimage.py" "$source/samples/sample.png" "$libstage/python.png" \
  >/dev/null || fail "the Python module's output shows other pixels"
rm "$libstage/python.png" "$libstage/example-shared" "$libstage/example-static"

man_clean "$libstage/usr/local/share/man/man3/tersify.3"

for component in $components; do
  DESTDIR="$libstage" cmake -DMANIFEST="$build/install_manifest_$component.txt" -P "$source/cmake/uninstall.cmake" >/dev/null
done
left=$(cd "$libstage" && find . ! -type d)
[ -z "$left" ] || fail "uninstall left: $left"
[ ! -d "$libstage/usr/local/lib/python3/dist-packages/tersify" ] || fail "uninstall left the module's directory"
echo "installed, ran, rendered and uninstalled the program, the library and the Python module"
