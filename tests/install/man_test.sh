#!/usr/bin/env bash
# Renders the manual page with every groff warning enabled; any warning fails.
# Usage: man_test.sh MANUAL_PAGE
set -euo pipefail
command -v groff >/dev/null 2>&1 || { echo "groff is missing: skipped"; exit 77; }
warnings=$(groff -t -man -Tutf8 -ww -z "$1" 2>&1) || { echo "groff failed: $warnings" >&2; exit 1; }
[ -z "$warnings" ] || { echo "groff warned:" >&2; echo "$warnings" >&2; exit 1; }
echo "no warnings"
