#!/usr/bin/env bash
# Runs two builds of the program side by side on the corpus and reports any
# difference in what they print, their exit codes or the files they leave:
# the check that a change which must not alter behaviour (a refactor, a
# faster library) really alters nothing.
#
#   bench/same_output.sh OLD_BINARY NEW_BINARY [CORPUS_DIR] [FAULT_LIBRARY]
#
# CORPUS_DIR defaults to ../shared/corpus beside the checkout; FAULT_LIBRARY
# (build/tests/libtersify_faults.so by default) slows one file's sync so
# that the interrupted batch is stopped at the same file by both builds.
# Set QUICK=1 to leave out the benchmark images, OPTION_SETS to choose the
# option sets (separated by '|', for example OPTION_SETS='-o7 -v' to compare
# every trial of -o7), SETS to choose the corpus folders ('|' between sets,
# blanks within one: SETS='tiff|pngsuite bench').
# NO_STRONG=1 puts -o1 and -o0 in place of the -smallest and -zopfli sets
# (for a change that alters those modes on purpose and must leave
# everything else alone).
# Exits 0 when everything matched, 1 otherwise.
set -uo pipefail

old=$(realpath "$1")
new=$(realpath "$2")
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(realpath "${3:-$top/../shared/corpus}")
faults=$(realpath "${4:-$top/build/tests/libtersify_faults.so}" 2>/dev/null || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The working directory is part of no message, but the scratch names of the
# two runs must be equal, so each run gets the same path in turn.
run_case() {  # name, set-up command (gets the directory), then the program's arguments
  local name=$1 setup=$2
  shift 2
  local which
  for which in old new; do
    local bin=$old
    [ "$which" = new ] && bin=$new
    rm -rf "$work/run" && mkdir -p "$work/run"
    (cd "$work/run" && eval "$setup")
    (cd "$work/run" && "$bin" "$@" <"${STDIN_FILE:-/dev/null}" >"$work/$which.out" 2>"$work/$which.err"; echo $? >"$work/$which.rc")
    (cd "$work/run" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$work/$which.files"
  done
  local part differs=""
  for part in out err rc files; do
    cmp -s "$work/old.$part" "$work/new.$part" || differs="$differs $part"
  done
  if [ -n "$differs" ]; then
    echo "DIFFERENT: $name:$differs"
    for part in $differs; do diff "$work/old.$part" "$work/new.$part" | head -n 10; done
    failures=$((failures + 1))
  else
    echo "same: $name"
  fi
}

copy_set() {  # the corpus folders to copy into the run directory
  local d
  for d in "$@"; do cp -r "$corpus/$d" . ; done
  chmod -R u+w .
  find . -name '*.md' -delete -o -name 'copyright.*' -delete
}

sets=(pngsuite "bmp gif pnm tiff")
[ "${QUICK:-0}" = 1 ] || sets+=(bench)
[ -n "${SETS:-}" ] && IFS='|' read -r -a sets <<<"$SETS"
option_sets=("-o2 -v" "-o4 -full" "-smallest" "-zopfli -zi 1")
[ "${NO_STRONG:-0}" = 1 ] && option_sets=("-o2 -v" "-o4 -full" "-o1" "-o0")
[ -n "${OPTION_SETS:-}" ] && IFS='|' read -r -a option_sets <<<"$OPTION_SETS"
# ONLY=interrupt runs the interrupted batch alone.
[ "${ONLY:-}" = interrupt ] && sets=()
for set in "${sets[@]}"; do
  for opts in "${option_sets[@]}"; do
    [ "$set" = bench ] && [ "$opts" = "-o4 -full" ] && [ -z "${OPTION_SETS:-}" ] && continue
    for j in 1 15; do
      # shellcheck disable=SC2086
      run_case "$set $opts -j$j" "copy_set $set" $opts -j$j -snip -dir out -- $(cd "$corpus" && for d in $set; do find "$d" -type f ! -name '*.md' ! -name 'copyright.*'; done | sort)
    done
  done
done
# In place (with backups), and a simulation.
[ "${ONLY:-}" = interrupt ] || run_case "pngsuite in place -backup -j15" "copy_set pngsuite" -backup -j15 -- $(cd "$corpus" && find pngsuite -type f | sort)
[ "${ONLY:-}" = interrupt ] || run_case "pngsuite -simulate -v -j4" "copy_set pngsuite" -simulate -v -j4 -- $(cd "$corpus" && find pngsuite -type f | sort)

# Pipes: standard input to standard output, and a file to standard output.
pipes=(pngsuite/basn2c08.png pngsuite/s01i3p01.png "gif/$(ls "$corpus/gif" | head -n 1)")
[ "${ONLY:-}" = interrupt ] && pipes=()
for f in "${pipes[@]}"; do
  STDIN_FILE="$corpus/$f" run_case "pipe $f" "copy_set pngsuite gif" -v - -out -
  run_case "pipe out $f" "copy_set pngsuite gif" -v "$f" -out -
done

# An interrupted batch: the tenth file's output syncs slowly, and SIGTERM
# arrives meanwhile.
if [ -f "$faults" ]; then
  for j in 1 15; do
    for which in old new; do
      bin=$old
      [ "$which" = new ] && bin=$new
      rm -rf "$work/run" && mkdir -p "$work/run" && (cd "$work/run" && copy_set pngsuite)
      files=$(cd "$work/run" && find pngsuite -type f -name "*.png" | sort | head -n 30)
      # The first file past the eighth that is written (a simulation says which).
      slow=$(cd "$work/run" && "$new" -simulate -j1 $files 2>&1 |
        awk '/^\*\* Processing: /{n++; f=substr($0,16)} /^No output: simulation mode/ && n>8 {print f; exit}')
      (cd "$work/run" || exit
        LD_PRELOAD=$faults TERSIFY_SLOW_SYNC=$(basename "$slow") "$bin" -j$j $files \
          >"$work/$which.out" 2>"$work/$which.err" </dev/null &
        pid=$!
        for _ in $(seq 100); do ls -a "$(dirname "$slow")" | grep -q 'tersify-tmp' && break; sleep 0.1; done
        sleep 0.2; kill -TERM $pid; wait $pid; echo $? >"$work/$which.rc")
      (cd "$work/run" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$work/$which.files"
    done
    differs=""
    for part in out err rc files; do cmp -s "$work/old.$part" "$work/new.$part" || differs="$differs $part"; done
    if [ -n "$differs" ]; then echo "DIFFERENT: interrupted batch -j$j:$differs"; failures=$((failures + 1));
    else echo "same: interrupted batch -j$j (exit $(cat "$work/new.rc"))"; fi
  done
else
  echo "skipped: interrupted batch (no fault library at $faults)"
fi

[ "$failures" -eq 0 ] && echo "all the same" || echo "$failures case(s) differ"
[ "$failures" -eq 0 ]
