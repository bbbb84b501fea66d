#!/usr/bin/env bash
# Runs a build of the README's example program (tests/install/example.c):
# it optimizes the bundled sample into a PNG that decodes to the same pixels
# (decoded by tests/python/pngimage.py, not by Tersify), prints its summary
# line, and fails with the engine's message on input that is no image.
# Usage: example_test.sh EXAMPLE_PROGRAM SOURCE_DIR
set -euo pipefail
program=$1 source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sample="$source/samples/sample.png"

dimensions=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$source/tests/python" python3 -c '
import sys, pngimage
with open(sys.argv[1], "rb") as f:
    head = pngimage.header(f.read())
print("%dx%d" % (head["width"], head["height"]))' "$sample")
summary=$("$program" "$sample" "$scratch/out.png" 2>"$scratch/transcript") || fail "the example failed: $(cat "$scratch/transcript")"
size=$(stat -c %s "$scratch/out.png")
[ "$summary" = "$sample: $(stat -c %s "$sample") bytes, PNG $dimensions, $size bytes written" ] \
  || fail "summary: $summary"
[ "$size" -lt "$(stat -c %s "$sample")" ] || fail "the output is not smaller"
[ -s "$scratch/transcript" ] || fail "no transcript reached the message callback"
PYTHONDONTWRITEBYTECODE=1 python3 "$source/tests/python/pngimage.py" "$sample" "$scratch/out.png" >/dev/null \
  || fail "the output shows other pixels"

# The output is optimized already: it comes back as it is.
summary=$("$program" "$scratch/out.png" "$scratch/again.png" 2>/dev/null) || fail "the example failed on its output"
case $summary in *"(already optimized)") ;; *) fail "second run: $summary" ;; esac
cmp -s "$scratch/out.png" "$scratch/again.png" || fail "an optimized input was not kept as it was"

printf 'no image here\n' > "$scratch/text.png"
status=0
"$program" "$scratch/text.png" "$scratch/none.png" >/dev/null 2>"$scratch/error" || status=$?
[ "$status" = 1 ] || fail "exit status $status on a text file"
grep -q "^$scratch/text.png: ." "$scratch/error" || fail "no message: $(cat "$scratch/error")"
[ ! -e "$scratch/none.png" ] || fail "an output was written for a failed input"
echo "example checked"
