#!/usr/bin/env bash
# Makes the folder of everyday icons the -smallest and strong benchmarks
# use: every fourth PNG (in name order) of Debian's adwaita-icon-theme
# package, all sizes from 8x8 to 512x512, 1,212 files. The package is
# fetched with `apt-get download` (no installation needed) and unpacked
# with dpkg -x into a scratch folder; the icons are copied flat into
# FOLDER (default: ../bench-icons beside the source tree, outside git).
#
#   bench/everyday_icons.sh [FOLDER]
#
# Where the theme is installed already (/usr/share/icons/Adwaita) the
# package is not downloaded.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$top/../bench-icons}
source=/usr/share/icons/Adwaita
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ ! -d "$source" ]; then
  (cd "$scratch" && apt-get download adwaita-icon-theme >/dev/null && dpkg -x adwaita-icon-theme_*.deb root)
  source=$scratch/root/usr/share/icons/Adwaita
fi
mkdir -p "$folder"
(cd "$source" && find . -name '*.png' -type f | LC_ALL=C sort | awk 'NR % 4 == 1') |
  while IFS= read -r f; do cp "$source/$f" "$folder/$(echo "${f#./}" | tr '/ ' '__')"; done
echo "$(ls "$folder" | wc -l) icons in $folder"
