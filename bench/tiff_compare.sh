#!/bin/sh
# Runs two tersify binaries on every file of a directory (TIFF files by
# default, any format will do) and lists the files on which they differ:
# in standard output, standard error or exit code of a simulated verbose run,
# with and without -snip, or in the bytes of the file written with -dir.
#
#   bench/tiff_compare.sh OLD_BINARY NEW_BINARY [DIRECTORY]
#
# Prints one line per file, "same" or "DIFFERS" and what differs; exits 1 if
# any file differs. Set KEEP=1 to keep the scratch directory (its path is
# printed), where every run's output is, for a closer look.
set -u
abs() { case $1 in /*) echo "$1" ;; */*) echo "$(pwd)/$1" ;; *) command -v "$1" ;; esac; }
old=$(abs "$1")
new=$(abs "$2")
dir=${3:-../shared/corpus/tiff}
work=$(mktemp -d)
[ "${KEEP:-0}" = 1 ] && echo "scratch: $work" || trap 'rm -rf "$work"' EXIT

# run BINARY SIDE NAME FILE ARGS...: the run's output under $work/SIDE/NAME.
run() {
  bin=$1 side=$2 name=$3 file=$4
  shift 4
  mkdir -p "$work/$side/$name.out"
  # The same working directory and names on both sides, so the messages match.
  (cd "$work/$side" && "$bin" -j 1 "$@" "$file" >"$name.stdout" 2>"$name.stderr"; echo $? >"$name.rc")
}

status=0
for file in "$dir"/*; do
  [ -f "$file" ] || continue
  base=$(basename "$file")
  path=$(cd "$(dirname "$file")" && pwd)/$base
  diffs=""
  for side in old new; do
    bin=$old
    [ $side = new ] && bin=$new
    mkdir -p "$work/$side/$base"
    run "$bin" $side "$base/sim" "$path" -simulate -v
    run "$bin" $side "$base/sim-snip" "$path" -simulate -v -snip
    run "$bin" $side "$base/write" "$path" -snip -dir "$base/write.out"
  done
  for run_name in sim sim-snip write; do
    for part in stdout stderr rc; do
      cmp -s "$work/old/$base/$run_name.$part" "$work/new/$base/$run_name.$part" || diffs="$diffs $run_name.$part"
    done
  done
  diff -r "$work/old/$base/write.out" "$work/new/$base/write.out" >/dev/null 2>&1 || diffs="$diffs output-bytes"
  if [ -z "$diffs" ]; then
    echo "same     $base"
  else
    echo "DIFFERS  $base:$diffs"
    status=1
  fi
done
exit $status
