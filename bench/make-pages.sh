#!/usr/bin/env bash
# make-pages.sh -- renders the benchmark's pages with Ghostscript into raw
# bitcmyk files (600 dpi US Letter, 1, 2 and 4 bits per colorant) and, given
# the bench_planes program, our own halftoning of the same pages in RGB.
#   bench/make-pages.sh OUTDIR [BENCH_PLANES]
# Writes OUTDIR/{text,mixed,photo}-{1,2,4}.cmyk and, with BENCH_PLANES,
# OUTDIR/{color-normal,photo}-{text,mixed,photo}.planes; pages already there are kept.
set -euo pipefail
out=${1:?usage: make-pages.sh OUTDIR [BENCH_PLANES]}
planes=${2:-}
mkdir -p "$out"

docs=/usr/share/doc
text_pdf=$out/text.pdf     # a dense page of a manual, black text only
mixed_pdf=$docs/ghostscript/GS9_Color_Management.pdf
[ -f "$text_pdf" ] || zcat "$docs/valgrind/valgrind_manual.pdf.gz" > "$text_pdf"

gs_page() {  # file pdf page device [extra gs arguments...]
  local file=$1 pdf=$2 page=$3 device=$4
  shift 4
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE="$device" -r600 \
     -sPAPERSIZE=letter -dFIXEDMEDIA -dFirstPage="$page" -dLastPage="$page" \
     -sOutputFile="$file.tmp" "$@" -f "$pdf"
  mv "$file.tmp" "$file"
}

# One photo of the figure page enlarged until it fills the sheet.
photo_zoom='<< /BeginPage { pop 12.5 12.5 scale -353 -455 translate } >> setpagedevice'

render() {  # name device file [extra gs arguments...]
  local name=$1 device=$2 file=$3
  shift 3
  [ -s "$file" ] && return 0
  case $name in
    text) gs_page "$file" "$text_pdf" 38 "$device" "$@" -dBlackText ;;
    # Figure page: photos, shapes and coloured text.
    mixed) gs_page "$file" "$mixed_pdf" 19 "$device" "$@" ;;
    photo) gs_page "$file" "$mixed_pdf" 19 "$device" "$@" -c "$photo_zoom" ;;
  esac
}

for name in text mixed photo; do
  for depth in 1 2 4; do
    render "$name" bitcmyk "$out/$name-$depth.cmyk" -dGrayValues=$((1 << depth))
  done
  [ -n "$planes" ] || continue
  for preset in color-normal photo; do
    [ -s "$out/$preset-$name.planes" ] && continue
    render "$name" ppmraw "$out/$name.ppm"
    "$planes" "$preset" "$out/$name.ppm" "$out/$preset-$name.planes"
  done
  rm -f "$out/$name.ppm"
done
ls -l "$out"
