#!/usr/bin/env bash
# make-pages.sh -- renders the benchmark's pages with Ghostscript into raw
# bitcmyk files (600 dpi US Letter, 1, 2 and 4 bits per colorant).
#   bench/make-pages.sh OUTDIR
# Writes OUTDIR/{text,mixed,photo}-{1,2,4}.cmyk; pages already there are kept.
set -euo pipefail
out=${1:?usage: make-pages.sh OUTDIR}
mkdir -p "$out"

docs=/usr/share/doc
text_pdf=$out/text.pdf     # a dense page of a manual, black text only
mixed_pdf=$docs/ghostscript/GS9_Color_Management.pdf
[ -f "$text_pdf" ] || zcat "$docs/valgrind/valgrind_manual.pdf.gz" > "$text_pdf"

render() {   # name depth pdf page [extra gs arguments...]
  local name=$1 depth=$2 pdf=$3 page=$4
  shift 4
  local file=$out/$name-$depth.cmyk
  [ -s "$file" ] && return 0
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bitcmyk -dGrayValues=$((1 << depth)) -r600 \
     -sPAPERSIZE=letter -dFIXEDMEDIA -dFirstPage="$page" -dLastPage="$page" \
     -sOutputFile="$file.tmp" "$@" -f "$pdf"
  mv "$file.tmp" "$file"
}

for depth in 1 2 4; do
  render text "$depth" "$text_pdf" 38 -dBlackText
  # Figure page: photos, shapes and coloured text.
  render mixed "$depth" "$mixed_pdf" 19
  # One photo of the same page enlarged until it fills the sheet.
  render photo "$depth" "$mixed_pdf" 19 \
     -c "<< /BeginPage { pop 12.5 12.5 scale -353 -455 translate } >> setpagedevice"
done
ls -l "$out"
