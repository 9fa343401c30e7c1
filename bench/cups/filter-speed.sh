#!/usr/bin/env bash
# filter-speed.sh -- times rastertoinkband on a real multi-page PDF at 600 dpi
# beside Ghostscript rendering the same pages to CUPS raster.
# Usage: bash bench/cups/filter-speed.sh BUILD_DIR [PAGES]   (never part of make check)
set -euo pipefail
build=$1 pages=${2:-10}
filter=$build/programs/rastertoinkband/rastertoinkband
pdf=$(ls /usr/share/doc/ghostscript*/*.pdf | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R %U %S'  # wall, user and system seconds

row() { awk -v n="$1" -v w="$2" -v u="$3" -v s="$4" -v p="$pages" \
            'BEGIN { printf "%-28s %8.2f %8.2f %10.0f\n", n, w, u + s, p * 60 / w }'; }

echo "document: $pdf, pages 1-$pages at 600 dpi"
printf '%-28s %8s %8s %10s\n' step wall_s cpu_s pages/min
for space in 1:RGB 0:gray; do
  code=${space%%:*} name=${space##*:}
  t=$( { time gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=cups -r600 -dcupsColorSpace="$code" -dcupsBitsPerColor=8 \
          -dFirstPage=1 -dLastPage="$pages" -sOutputFile="$work/in.ras" "$pdf" > /dev/null 2>&1; } 2>&1 )
  read -r wall user sys <<< "$t"
  row "gs render ($name)" "$wall" "$user" "$sys"
  t=$( { time "$filter" 1 bench bench 1 "" "$work/in.ras" > "$work/out.prn" 2> "$work/err"; } 2>&1 )
  read -r wall user sys <<< "$t"
  row "rastertoinkband ($name)" "$wall" "$user" "$sys"
  grep 'DEBUG: rastertoinkband: [0-9]* pages' "$work/err" | sed 's/^DEBUG: rastertoinkband: /    /'
done
