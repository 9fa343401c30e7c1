#!/usr/bin/env bash
# mupdf-speed.sh -- PDF pages at 600 dpi printed through `inkband print` with
# MuPDF in process and with the gs program, against Ghostscript's own 2-bit
# CMYK halftoning: processor seconds per page and peak memory, medians of
# interleaved rounds.
#
# Usage: bench/host/mupdf-speed.sh [ROUNDS]   (default 5)
# Environment: INKBAND (default build/programs/inkband/inkband), OUT (scratch
# folder, default build/bench-mupdf), PRESET (default color-normal).
# Processor time is user + system of the run and its children: on a shared
# machine the wall clock mostly measures the other processes.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
inkband=${INKBAND:-$root/build/programs/inkband/inkband}
out=${OUT:-$root/build/bench-mupdf}
rounds=${1:-5}
preset=${PRESET:-color-normal}
[ -x "$inkband" ] || { echo "mupdf-speed: $inkband is missing; run 'make' first" >&2; exit 2; }
command -v gs >/dev/null || { echo "mupdf-speed: gs is missing (package ghostscript)" >&2; exit 2; }
mkdir -p "$out/times"

docs=/usr/share/doc
[ -f "$out/valgrind.pdf" ] || { [ -f $docs/valgrind/valgrind_manual.pdf.gz ] && zcat $docs/valgrind/valgrind_manual.pdf.gz > "$out/valgrind.pdf"; } || true
# name file first last: text, a colour guide's figures, a dense manual
documents=("libtasn1 $docs/libtasn1-doc/libtasn1.pdf 1 5"
           "colour-guide $docs/ghostscript/GS9_Color_Management.pdf 15 20"
           "valgrind $out/valgrind.pdf 20 25")

# run NAME LABEL COMMAND...: one timed run; appends "cpu wall kb" to OUT/times/NAME.LABEL.
run() {
  local name=$1 label=$2; shift 2
  /usr/bin/time -f '%U %S %e %M' -o "$out/time.txt" "$@" > /dev/null 2> "$out/stderr.txt" || {
    echo "mupdf-speed: $name $label failed:" >&2; cat "$out/stderr.txt" >&2; exit 1; }
  awk '{printf "%.3f %.3f %d\n", $1 + $2, $3, $4}' "$out/time.txt" >> "$out/times/$name.$label"
}

median() { sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

labels=(mupdf gs-program gs-bitcmyk)
declare -A what=([mupdf]="inkband print, MuPDF in process"
                 [gs-program]="inkband print, gs program"
                 [gs-bitcmyk]="gs -sDEVICE=bitcmyk -dGrayValues=4")
echo "| document | pages | run | processor s per page | wall s per page | peak MB |"
echo "|---|---|---|---|---|---|"
for doc in "${documents[@]}"; do
  read -r name pdf first last <<< "$doc"
  if [ ! -f "$pdf" ]; then echo "mupdf-speed: $pdf is missing, skipped" >&2; continue; fi
  pages=$((last - first + 1))
  rm -f "$out/times/$name".*
  for ((r = 0; r < rounds; r++)); do  # interleaved, so a busy spell hits every run alike
    run "$name" mupdf "$inkband" print --renderer mupdf -q "$pdf" --pages "$first-$last" -p "$preset" \
        --resolution 600 -o "$out/mupdf.prn"
    run "$name" gs-program "$inkband" print -q "$pdf" --pages "$first-$last" -p "$preset" --resolution 600 \
        -o "$out/gs.prn"
    run "$name" gs-bitcmyk gs -q -dSAFER -dBATCH -dNOPAUSE -r600 -sDEVICE=bitcmyk -dGrayValues=4 \
        -dFirstPage="$first" -dLastPage="$last" -sOutputFile=/dev/null "$pdf"
  done
  for label in "${labels[@]}"; do
    f=$out/times/$name.$label
    cpu=$(cut -d' ' -f1 "$f" | median)
    wall=$(cut -d' ' -f2 "$f" | median)
    kb=$(cut -d' ' -f3 "$f" | median)
    awk -v n="$name" -v p="$first-$last" -v w="${what[$label]}" -v c="$cpu" -v e="$wall" -v k="$kb" -v np="$pages" \
      'BEGIN{printf "| %s | %s | %s | %.3f | %.3f | %.1f |\n", n, p, w, c / np, e / np, k / 1024}'
  done
done
echo
echo "$rounds interleaved rounds, medians; preset $preset at 600 dpi; peak MB is the largest resident set (VmHWM) of the run or of a child."
