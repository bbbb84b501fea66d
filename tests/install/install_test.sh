#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, runs the installed program,
# renders the installed manual page with warnings on, then uninstalls and
# expects an empty tree. Writes nothing outside its scratch directory except
# the build's install_manifest_tersify.txt.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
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
if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man --warnings -l "$stage/usr/local/share/man/man1/tersify.1" 2>&1 >/dev/null) \
    || fail "man failed: $warnings"
  [ -z "$warnings" ] || fail "man warned: $warnings"
fi

DESTDIR="$stage" cmake -DMANIFEST="$build/install_manifest_tersify.txt" -P "$source/cmake/uninstall.cmake" >/dev/null
left=$(cd "$stage" && find . -type f)
[ -z "$left" ] || fail "uninstall left: $left"
[ ! -d "$stage/usr/local/share/doc/tersify" ] || fail "uninstall left the doc directory"
echo "installed, ran, rendered and uninstalled"
