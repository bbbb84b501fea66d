#!/usr/bin/env bash
# Small animations: a five-frame pan over every PngSuite image, optimized by
# two builds with the same options (default -smallest), every output's
# frames checked against its input with the independent compositor.
# Prints the files one build made smaller than the other, and the totals.
#
#   bench/apng_small.sh OLD_BINARY NEW_BINARY [BUILD_DIR] [PNGSUITE_DIR]
#
# BUILD_DIR (default build) must hold bench/apng_frames; PNGSUITE_DIR
# defaults to ../shared/corpus/pngsuite beside the checkout. OPTIONS sets
# the options (default -smallest).
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
build=$(realpath "${3:-$top/build}")
suite=$(realpath "${4:-$top/../shared/corpus/pngsuite}")
options=${OPTIONS:--smallest}
frames="$build/bench/apng_frames"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for path in "$suite"/*.png; do
  name=$(basename "$path" .png)
  case $name in x*) continue ;; esac  # the damaged ones
  "$frames" pan "$path" 5 "$work/$name.png" 2> /dev/null || continue
  "$frames" same "$work/$name.png" "$work/$name.png" 2> /dev/null || rm -f "$work/$name.png"  # too small to pan
done

total_old=0 total_new=0 smaller=0 larger=0 files=0 failed=0
for input in "$work"/*.png; do
  case $input in *.old.png | *.new.png) continue ;; esac
  files=$((files + 1))
  size=$(stat -c %s "$input")
  for build_name in old new; do
    binary=$old
    [ $build_name = new ] && binary=$new
    out="${input%.png}.$build_name.png"
    # shellcheck disable=SC2086
    "$binary" -q $options -out "$out" "$input" > /dev/null 2>&1 || cp "$input" "$out"
    if ! "$frames" same "$input" "$out" 2> /dev/null; then
      echo "$build_name: $(basename "$input"): frames differ" >&2
      failed=$((failed + 1))
      cp "$input" "$out"
    fi
  done
  a=$(stat -c %s "${input%.png}.old.png")
  b=$(stat -c %s "${input%.png}.new.png")
  total_old=$((total_old + a))
  total_new=$((total_new + b))
  if [ "$b" -lt "$a" ]; then smaller=$((smaller + 1)); printf 'smaller %-24s %7d -> %7d\n' "$(basename "$input")" "$a" "$b"; fi
  if [ "$b" -gt "$a" ]; then larger=$((larger + 1)); printf 'larger  %-24s %7d -> %7d\n' "$(basename "$input")" "$a" "$b"; fi
done
printf '%d animations (%s): old %d bytes, new %d bytes (%.4f); new smaller on %d, larger on %d; %d outputs differed\n' \
  "$files" "$options" "$total_old" "$total_new" "$(echo "$total_new / $total_old" | bc -l)" "$smaller" "$larger" "$failed"
[ "$failed" = 0 ]
