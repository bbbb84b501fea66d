#!/usr/bin/env bash
# Total bytes and wall time of `tersify -o2 -zopfli` against `tersify -o2`
# and, when installed, zopflipng (defaults, one process per file on every
# processor through xargs -P) and `advpng -z -4` (the same way). Each tool
# works on its own copy of the files; a peer's output counts only when it is
# smaller than the input (kept-if-smaller), as Tersify's always is.
#
#   bench/strong_bench.sh [TERSIFY] [FOLDER]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tersify=$(realpath "${1:-$top/build/tersify}")
folder=$(realpath "${2:-$top/../shared/corpus/bench}")
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/in"
cp "$folder"/*.png "$work/in/"
chmod u+w "$work/in"/*.png
input_total=$(cat "$work/in"/*.png | wc -c)
files=$(ls "$work/in" | wc -l)
echo "$files files, $input_total bytes, $jobs processors"
printf '%-28s %12s %8s %10s\n' tool bytes ratio seconds

# Sum over the files of min(output, input).
kept_total() {
  local out=$1 total=0 a b
  for f in "$work/in"/*.png; do
    a=$(stat -c %s "$f")
    b=$(stat -c %s "$out/$(basename "$f")" 2>/dev/null || echo "$a")
    [ "$b" -lt "$a" ] && a=$b
    total=$((total + a))
  done
  echo "$total"
}

report() {
  local name=$1 out=$2 seconds=$3 total
  total=$(kept_total "$out")
  printf '%-28s %12d %8.4f %10.1f\n' "$name" "$total" "$(echo "$total / $input_total" | bc -l)" "$seconds"
}

timed() {  # timed DIR command...: runs in DIR, prints wall seconds
  local dir=$1; shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

run_tersify() {
  local name=$1; shift
  rm -rf "$work/out" && cp -r "$work/in" "$work/out"
  local s
  s=$(timed "$work/out" sh -c "\"$tersify\" $* *.png")
  report "$name" "$work/out" "$s"
}

run_tersify "tersify -o2" -o2
run_tersify "tersify -o2 -zopfli" -o2 -zopfli
# One process per file, the way the peers are run, for comparison.
rm -rf "$work/out" && cp -r "$work/in" "$work/out"
s=$(timed "$work/out" sh -c "ls *.png | xargs -P $jobs -n 1 \"$tersify\" -o2 -zopfli")
report "tersify -o2 -zopfli (xargs)" "$work/out" "$s"

if command -v zopflipng >/dev/null 2>&1; then
  rm -rf "$work/out" && mkdir "$work/out"
  s=$(timed "$work/in" sh -c "ls *.png | xargs -P $jobs -I{} zopflipng -y {} \"$work/out/{}\"")
  report "zopflipng (xargs -P $jobs)" "$work/out" "$s"
fi
if command -v advpng >/dev/null 2>&1; then
  rm -rf "$work/out" && cp -r "$work/in" "$work/out"
  s=$(timed "$work/out" sh -c "ls *.png | xargs -P $jobs -n 1 advpng -z -4")
  report "advpng -z -4 (xargs -P $jobs)" "$work/out" "$s"
fi
