#!/usr/bin/env bash
# Makes a folder of everyday PNG files that no optimizer has been over:
# every EVERY-th PNG of 1,024 to 65,535 bytes (in name order) of a Debian
# package, fetched with `apt-get download` (no installation needed),
# unpacked with dpkg -x into a scratch folder and copied flat into FOLDER.
# The second set of the -smallest measurements is
#
#   bench/debian_pngs.sh tango-icon-theme ../bench-tango 2    (209 files)
#
#   bench/debian_pngs.sh PACKAGE FOLDER [EVERY]
set -euo pipefail
package=$1
folder=$2
every=${3:-1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && apt-get download "$package" >/dev/null && dpkg -x "${package}"_*.deb root)
mkdir -p "$folder"
(cd "$scratch/root" && find . -name '*.png' -type f -size +1023c -size -65536c | LC_ALL=C sort |
  awk -v every="$every" 'NR % every == 1 % every') |
  while IFS= read -r f; do cp "$scratch/root/$f" "$folder/$(echo "${f#./}" | tr '/ ' '__')"; done
echo "$(ls "$folder" | wc -l) PNG files in $folder"
