#!/usr/bin/env bash
# The strong modes against zopflipng, like for like: Tersify as one batch at
# its default thread count (`-zopfli -strip all`, `-smallest -zopfli -strip
# all`, and `-o2 -strip all` for reference) and zopflipng at its defaults
# (which drop metadata too), one process per file on every processor
# through xargs -P. Each tool works on its own copy of the files; an output
# counts only when it is smaller than the input (kept-if-smaller), as
# Tersify's always is. Prints bytes, wall seconds and processor seconds
# (user and system, of the process and everything it waited for), and each
# Tersify run's ratios to zopflipng's.
#
#   bench/strong_bench.sh [TERSIFY] [FOLDER | icons]
#
# `icons` takes every PNG of 2-20 KB in the icon themes installed under
# /usr/share/icons (bench/everyday_icons.sh makes a folder of 1,212 icons
# of every size). ROUNDS=n repeats every run n times and keeps each run's
# median time. REFERENCE=BINARY runs another build's two strong modes too
# (the binary before a change, to see what the change gained and cost).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tersify=$(realpath "${1:-$top/build/tersify}")
reference=${REFERENCE:+$(realpath "$REFERENCE")}
folder=${2:-$top/../shared/corpus/bench}
rounds=${ROUNDS:-1}
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/in"
if [ "$folder" = icons ]; then
  find /usr/share/icons -name '*.png' -size +2k -size -21k -print0 |
    while IFS= read -r -d '' f; do cp "$f" "$work/in/$(echo "${f#/usr/share/icons/}" | tr '/ ' '__')"; done
else
  cp "$(realpath "$folder")"/*.png "$work/in/"
fi
chmod u+w "$work/in"/*.png
input_total=$(cat "$work/in"/*.png | wc -c)
files=$(ls "$work/in" | wc -l)
echo "$files files, $input_total bytes, $jobs processors, $rounds round(s)"
printf '%-36s %12s %8s %9s %9s %8s %8s %8s\n' run bytes ratio seconds cpu-s bytes/zp time/zp cpu/zp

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

timed() {  # timed DIR command...: runs in DIR, prints wall and processor seconds
  local dir=$1; shift
  local report
  report=$(mktemp)
  (cd "$dir" && /usr/bin/time -o "$report" -f '%e %U %S' "$@" >/dev/null 2>&1) || true
  awk 'END {print $1, $2 + $3}' "$report"
  rm -f "$report"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# run NAME KIND ARGS: KIND tersify (one batch, in place) or zopflipng.
declare -A bytes seconds cpu
run() {
  local name=$1 kind=$2; shift 2
  local times=() cpus=() r t
  for ((r = 0; r < rounds; ++r)); do
    if [ "$kind" = tersify ] || [ "$kind" = reference ]; then
      local binary=$tersify
      [ "$kind" = reference ] && binary=$reference
      rm -rf "$work/out" && cp -r "$work/in" "$work/out"
      t=$(timed "$work/out" sh -c "\"$binary\" $* *.png")
    else
      rm -rf "$work/out" && mkdir "$work/out"
      t=$(timed "$work/in" sh -c "ls *.png | xargs -P $jobs -I{} zopflipng -y {} \"$work/out/{}\"")
    fi
    times+=("${t% *}")
    cpus+=("${t#* }")
  done
  bytes[$name]=$(kept_total "$work/out")
  seconds[$name]=$(printf '%s\n' "${times[@]}" | median)
  cpu[$name]=$(printf '%s\n' "${cpus[@]}" | median)
}

report() {
  local name=$1 b=${bytes[$1]} s=${seconds[$1]} c=${cpu[$1]} rb="" rt="" rc=""
  if [ -n "${bytes[zopflipng]:-}" ]; then
    rb=$(printf '%.4f' "$(echo "$b / ${bytes[zopflipng]}" | bc -l)")
    rt=$(printf '%.3f' "$(echo "$s / ${seconds[zopflipng]}" | bc -l)")
    rc=$(printf '%.3f' "$(echo "$c / ${cpu[zopflipng]}" | bc -l)")
  fi
  printf '%-36s %12d %8.4f %9.2f %9.2f %8s %8s %8s\n' "$name" "$b" "$(echo "$b / $input_total" | bc -l)" "$s" "$c" \
    "$rb" "$rt" "$rc"
}

names=()
if command -v zopflipng >/dev/null 2>&1; then
  run zopflipng zopflipng
  names+=(zopflipng)
fi
run "tersify -o2 -strip all" tersify -o2 -strip all
run "tersify -zopfli -strip all" tersify -zopfli -strip all
run "tersify -smallest -zopfli -strip all" tersify -smallest -zopfli -strip all
names+=("tersify -o2 -strip all" "tersify -zopfli -strip all" "tersify -smallest -zopfli -strip all")
if [ -n "$reference" ]; then
  run "reference -zopfli -strip all" reference -zopfli -strip all
  run "reference -smallest -zopfli -strip all" reference -smallest -zopfli -strip all
  names+=("reference -zopfli -strip all" "reference -smallest -zopfli -strip all")
fi
for n in "${names[@]}"; do report "$n"; done
