#!/usr/bin/env bash
# Animated PNGs built from the benchmark images: total bytes of tersify's
# default level (and -smallest) against the input and against apngopt (when
# installed), every output's frames compared with the input's. ZOPFLI=1
# adds -smallest -zopfli (slow); SMALLEST=0 leaves out -smallest;
# BASELINE=PATH adds the default level of another tersify binary (to time
# a change side by side).
#
#   bench/apng_bench.sh [BUILD_DIR] [BENCH_DIR]
#
# BUILD_DIR defaults to build (it must hold tersify and bench/apng_frames),
# BENCH_DIR to ../shared/corpus/bench beside the checkout. The animations:
# a window panning over RGB images, over a palette image (written as RGBA:
# a palette holds every frame), over RGBA images, and a sprite moving over
# a still background, and the opaque animations of opaque_animations below
# (bench/apng_frames tells how they are encoded). tersify runs as one batch at its default -j; apngopt, which
# is single-threaded, one process per file under xargs -P, the same cores.
# A file counts the smaller of its input and its output when the output's
# composited frames equal the input's, else its input (and it is reported).
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build}")
bench=$(realpath "${2:-$top/../shared/corpus/bench}")
frames="$build/bench/apng_frames"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

mkdir -p "$work/in"
"$frames" pan "$bench/frozen-bubble-back_one_player.png" 10 "$work/in/pan_rgb_frozen.png"
"$frames" pan "$bench/neverball-museum.png" 12 "$work/in/pan_rgb_museum.png"
"$frames" pan "$bench/pingus-sortie_entrance.png" 8 "$work/in/pan_rgb_sortie.png"
"$frames" pan "$bench/pingus-easter_grass.png" 8 "$work/in/pan_palette_grass.png"
"$frames" pan "$bench/gimp-wilber.png" 10 "$work/in/pan_rgba_wilber.png"
"$frames" pan "$bench/frozen-bubble-1p_panel.png" 8 "$work/in/pan_rgba_panel.png"
"$frames" pan "$bench/pingus-light.png" 12 "$work/in/pan_rgba_light.png"
"$frames" sprite "$bench/neverball-museum.png" "$bench/gimp-wilber.png" 9 "$work/in/sprite_museum.png"
"$frames" sprite "$bench/frozen-bubble-back_one_player.png" "$bench/pingus-light.png" 11 "$work/in/sprite_frozen.png"

# Opaque animations as an image library writes them (each frame cut to what
# changes, blend source, dispose none, filtered rows, zlib level 6): a
# sprite moving over RGB, grey and palette backgrounds, and panning grey and
# palette windows. Without a transparent value, only a key added for the
# frames lets them leave what does not change.
opaque_animations() {
  local in=$1
  "$frames" opaque rgb sprite "$bench/neverball-museum.png" "$bench/gimp-wilber.png" 12 "$in/opaque_rgb_museum.png"
  "$frames" opaque rgb sprite "$bench/neverball-mountains.png" "$bench/pingus-light.png" 12 "$in/opaque_rgb_mountains.png"
  "$frames" opaque rgb sprite "$bench/frozen-bubble-back_one_player.png" "$bench/gimp-wilber.png" 10 \
    "$in/opaque_rgb_frozen.png"
  "$frames" opaque grey sprite "$bench/neverball-atrium.png" "$bench/gimp-wilber.png" 12 "$in/opaque_grey_atrium.png"
  "$frames" opaque grey sprite "$bench/neverball-ufo.png" "$bench/pingus-light.png" 12 "$in/opaque_grey_ufo.png"
  "$frames" opaque palette sprite "$bench/pingus-bigprickpiece.png" "$bench/gimp-wilber.png" 12 \
    "$in/opaque_palette_prick.png"
  "$frames" opaque palette sprite "$bench/pingus-marker.png" "$bench/pingus-light.png" 12 "$in/opaque_palette_marker.png"
  "$frames" opaque grey pan "$bench/neverball-tree.png" 10 "$in/opaque_pan_grey_tree.png"
  "$frames" opaque palette pan "$bench/pingus-column_flat_left.png" 8 "$in/opaque_pan_palette_column.png"
}
opaque_animations "$work/in"

run_tool() {  # name, then the command that optimizes the copies in $work/$name
  local name=$1
  shift
  rm -rf "$work/$name"
  cp -r "$work/in" "$work/$name"
  local start end
  start=$(date +%s.%N)
  (cd "$work/$name" && "$@") > "$work/$name.log" 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc > "$work/$name.seconds"
}

tools=(tersify)
run_tool tersify sh -c "\"$build/tersify\" -q ./*.png"
if [ -n "${BASELINE:-}" ]; then
  tools+=(baseline)
  run_tool baseline sh -c "\"$(realpath "$BASELINE")\" -q ./*.png"
fi
if [ "${SMALLEST:-1}" = 1 ]; then
  tools+=(tersify-smallest)
  run_tool tersify-smallest sh -c "\"$build/tersify\" -q -smallest ./*.png"
fi
if [ "${ZOPFLI:-0}" = 1 ]; then
  tools+=(tersify-smallest-zopfli)
  run_tool tersify-smallest-zopfli sh -c "\"$build/tersify\" -q -smallest -zopfli ./*.png"
fi
if command -v apngopt > /dev/null; then
  tools+=(apngopt)
  run_tool apngopt sh -c "ls *.png | xargs -P $cores -I{} sh -c 'apngopt -z1 {} {}.opt > /dev/null && mv {}.opt {}'"
fi

printf '%s processors; %s animations\n\n' "$cores" "$(ls "$work/in" | wc -l)"
printf '%-30s %12s' file input
for tool in "${tools[@]}"; do printf ' %16s' "$tool"; done
printf '\n'
declare -A total raw
input_total=0
for path in "$work"/in/*.png; do
  name=$(basename "$path")
  size=$(stat -c %s "$path")
  input_total=$((input_total + size))
  printf '%-30s %12d' "$name" "$size"
  for tool in "${tools[@]}"; do
    out="$work/$tool/$name"
    counted=$size
    raw[$tool]=$(( ${raw[$tool]:-0} + $(stat -c %s "$out" 2> /dev/null || echo "$size") ))
    if [ -s "$out" ] && "$frames" same "$path" "$out" 2> "$work/why"; then
      out_size=$(stat -c %s "$out")
      [ "$out_size" -lt "$size" ] && counted=$out_size
      printf ' %16d' "$counted"
    else
      printf ' %15s*' "$size"
      echo "  $tool, $name: frames differ or unreadable: $(head -c 300 "$work/why")" >> "$work/notes"
    fi
    total[$tool]=$(( ${total[$tool]:-0} + counted ))
  done
  printf '\n'
done
printf '%-30s %12d' total "$input_total"
for tool in "${tools[@]}"; do printf ' %16d' "${total[$tool]}"; done
printf '\n%-30s %12s' "unchecked total" ""
for tool in "${tools[@]}"; do printf ' %16d' "${raw[$tool]}"; done
printf '\n%-30s %12s' "ratio to input" 1
for tool in "${tools[@]}"; do printf ' %16.4f' "$(echo "${total[$tool]} / $input_total" | bc -l)"; done
printf '\n%-30s %12s' "seconds" ""
for tool in "${tools[@]}"; do printf ' %16.2f' "$(cat "$work/$tool.seconds")"; done
printf '\n'
if [ -n "${total[apngopt]:-}" ]; then
  printf '\nagainst apngopt:'
  for tool in "${tools[@]}"; do
    [ "$tool" = apngopt ] && continue
    printf ' %s %.4f' "$tool" "$(echo "${total[$tool]} / ${total[apngopt]}" | bc -l)"
  done
  printf '\n'
fi
if [ -s "$work/notes" ]; then
  printf '\n* counted as the input:\n'
  cat "$work/notes"
fi
