#!/usr/bin/env bash
# Mutation sweep: damaged animations and what tersify writes for them. A
# five-frame pan over every PngSuite image (as bench/apng_small.sh makes
# them) gets MUTANTS damages each (bench/apng_mutate mutate: broken CRCs,
# chunks dropped, doubled or moved, swapped sequence numbers, acTL counts
# off by one, changed controls, data or the file cut short). Every mutant is
# optimized as one batch without -fix and one with it, and every output is
# classified by the independent compositor (bench/apng_mutate check):
# untouched (refused, or nothing to gain), still (snipped to the default
# image), kept (frames kept as they are, with their header), valid, or
# invalid. Prints the counts and every invalid output.
#
#   bench/apng_mutate.sh [TERSIFY] [BUILD_DIR] [PNGSUITE_DIR]
#
# TERSIFY defaults to BUILD_DIR/tersify, BUILD_DIR to build (it must hold
# bench/apng_frames and bench/apng_mutate), PNGSUITE_DIR to
# ../shared/corpus/pngsuite beside the checkout. MUTANTS defaults to 12;
# OPTIONS adds options to both runs (-i1, say).
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${2:-$top/build}")
tersify=$(realpath "${1:-$build/tersify}")
suite=$(realpath "${3:-$top/../shared/corpus/pngsuite}")
mutants=${MUTANTS:-12}
frames="$build/bench/apng_frames"
mutate="$build/bench/apng_mutate"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in" "$work/mutants"
for path in "$suite"/*.png; do
  name=$(basename "$path" .png)
  case $name in x*) continue ;; esac  # the damaged ones
  "$frames" pan "$path" 5 "$work/in/$name.png" 2> /dev/null || continue
  "$frames" same "$work/in/$name.png" "$work/in/$name.png" 2> /dev/null || rm -f "$work/in/$name.png"
done
seed=0
for path in "$work"/in/*.png; do
  name=$(basename "$path" .png)
  for ((i = 0; i < mutants; i++)); do
    seed=$((seed + 1))
    "$mutate" mutate "$path" "$seed" "$work/mutants/${name}_$i.png" 2> /dev/null || true
  done
done
total=$(find "$work/mutants" -name '*.png' | wc -l)
echo "$total mutants of $(find "$work/in" -name '*.png' | wc -l) animations, $(nproc) processors"

for run in plain fix; do
  rm -rf "$work/$run"
  cp -r "$work/mutants" "$work/$run"
  read -r -a options <<< "${OPTIONS:-}"
  [ "$run" = fix ] && options+=(-fix)
  (cd "$work/$run" && "$tersify" -q "${options[@]}" ./*.png > /dev/null 2>&1)
  : > "$work/$run.classes"
  for path in "$work"/mutants/*.png; do
    name=$(basename "$path")
    class=$("$mutate" check "$path" "$work/$run/$name")
    echo "$class" >> "$work/$run.classes"
    case $class in invalid*) echo "  $run: $name: $class" ;; esac
  done
  label=$([ "$run" = fix ] && echo "-fix" || echo "without -fix")
  printf '%-13s' "$label"
  for class in untouched still kept valid invalid; do
    printf '  %s %d' "$class" "$(grep -c "^$class" "$work/$run.classes")"
  done
  echo
done
