#!/bin/sh
# Peak memory of every mode under a few memory budgets: the program's
# largest resident set (/usr/bin/time -v) against the figure it must stay
# within, the budget plus 64 MiB plus a small constant for each thread
# (zlib's and libpng's state, a thread's stack).
#
#   bench/memory_bench.sh [PROGRAM [OTHER_PROGRAM]]
#
# PROGRAM defaults to build/tersify; OTHER_PROGRAM (a build from before,
# say) is run on the same inputs right after each run, for side-by-side
# figures. The inputs are made by build/bench/memory_inputs (make build
# first): a SIDE x SIDE RGBA image (default 5000: 100 MB decoded), an
# animation of FRAMES (default 12) RGBA frames of SIDE/5 pixels square, a
# batch of six RGBA images of SIDE/2, and an old-style JPEG TIFF of 240 KB
# whose header claims 4160 x 100000 pixels (1.25 GB of rows).
#
# Environment: BUDGETS (default "192M 512M default"; "default" runs without
# -mem), JOBS (-j, default 6), SIDE, FRAMES, MODES (a subset of: default
# smallest alpha zopfli smallest-zopfli animation batch tiff tiff-smallest),
# PER_THREAD_MIB (the constant per thread, default 8).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/tersify}
other=${2:-}
inputs=$here/build/bench/memory_inputs
budgets=${BUDGETS:-192M 512M default}
jobs=${JOBS:-6}
side=${SIDE:-5000}
frames=${FRAMES:-12}
per_thread=${PER_THREAD_MIB:-8}
modes=${MODES:-default smallest alpha zopfli smallest-zopfli animation batch tiff tiff-smallest}

[ -x "$program" ] || { echo "memory_bench: no program at $program" >&2; exit 2; }
[ -x "$inputs" ] || { echo "memory_bench: build $inputs first (make build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "memory_bench: /usr/bin/time is needed (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$inputs" rgba "$side" "$work/rgba.png"
"$inputs" apng $((side / 5)) "$frames" "$work/anim.png"
"$inputs" rgba $((side / 2)) "$work/batch.png"
for i in 1 2 3 4 5 6; do cp "$work/batch.png" "$work/batch$i.png"; done
"$inputs" ojpeg-tiff "$work/claims.tiff"

mib() { # a -mem size in MiB
  case $1 in
    *G) echo $((${1%G} * 1024)) ;;
    *M) echo "${1%M}" ;;
    *) echo $(($1 / 1048576)) ;;
  esac
}

# The arguments and inputs of a mode.
mode_args() {
  case $1 in
    default) echo "$work/rgba.png" ;;
    smallest) echo "-smallest $work/rgba.png" ;;
    alpha) echo "-alpha $work/rgba.png" ;;
    zopfli) echo "-zopfli -zi 1 $work/rgba.png" ;;
    smallest-zopfli) echo "-smallest -zopfli -zi 1 $work/rgba.png" ;;
    animation) echo "$work/anim.png" ;;
    batch) echo "$work/batch1.png $work/batch2.png $work/batch3.png $work/batch4.png $work/batch5.png $work/batch6.png" ;;
    tiff) echo "-fix $work/claims.tiff" ;;
    tiff-smallest) echo "-fix -smallest $work/claims.tiff" ;;
  esac
}

# One run: prints its peak in MiB, exit code and seconds.
measure() { # program budget mode
  rm -rf "$work/out"
  mem=""
  [ "$2" = default ] || mem="-mem $2"
  # shellcheck disable=SC2046
  set +e
  /usr/bin/time -v -o "$work/time.txt" "$1" -j"$jobs" -quiet -dir "$work/out" $mem $(mode_args "$3") \
    >/dev/null 2>&1
  code=$?
  set -e
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  echo "$((kib / 1024)) $code $secs"
}

echo "processors: $(nproc), -j$jobs, image ${side}x$side RGBA, $per_thread MiB per thread"
printf '%-16s %-8s %10s %10s %-8s %5s %9s' mode budget peak_MiB limit_MiB within exit time
[ -n "$other" ] && printf ' %14s %5s %9s' other_peak_MiB exit time
echo
for budget in $budgets; do
  for mode in $modes; do
    if [ "$budget" = default ]; then limit=-; else limit=$(($(mib "$budget") + 64 + per_thread * jobs)); fi
    set -- $(measure "$program" "$budget" "$mode")
    peak=$1 code=$2 secs=$3
    within=-
    [ "$limit" = - ] || { if [ "$peak" -le "$limit" ]; then within=yes; else within=NO; fi; }
    printf '%-16s %-8s %10s %10s %-8s %5s %9s' "$mode" "$budget" "$peak" "$limit" "$within" "$code" "$secs"
    if [ -n "$other" ]; then
      set -- $(measure "$other" "$budget" "$mode")
      printf ' %14s %5s %9s' "$1" "$2" "$3"
    fi
    echo
  done
done
