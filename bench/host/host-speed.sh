#!/usr/bin/env bash
# host-speed.sh -- the whole print path against Ghostscript's own halftoning: the
# sample chart and a real PDF at 600 dpi, pages per second, time shares, peak memory.
#
# Usage: bench/host/host-speed.sh [PAGES]   (PDF pages 1..PAGES, default 5)
# Environment: INKBAND (default build/programs/inkband/inkband), OUT (scratch folder, default build/bench-host).
# Prints a markdown table; every time is processor seconds but the wall column.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
inkband=${INKBAND:-$root/build/programs/inkband/inkband}
out=${OUT:-$root/build/bench-host}
pages=${1:-5}
pdf=/usr/share/doc/ghostscript/GS9_Color_Management.pdf   # package ghostscript-doc
[ -x "$inkband" ] || { echo "host-speed: $inkband is missing; run 'make' first" >&2; exit 2; }
[ -f "$pdf" ] || { echo "host-speed: $pdf is missing (package ghostscript-doc)" >&2; exit 2; }
command -v gs >/dev/null || { echo "host-speed: gs is missing (package ghostscript)" >&2; exit 2; }
mkdir -p "$out"

# The chart as PPM, so both paths read the same pixels; Ghostscript draws it
# through its viewpbm.ps at one pixel per 600-dpi dot.
python3 "$root/scripts/make-chart.py" "$out/chart.png"
python3 - "$out/chart.png" "$out/chart.ppm" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat, w, h = 8, b'', 0, 0
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    if kind == b'IHDR':
        w, h = struct.unpack('>II', data[pos + 8:pos + 16])
    elif kind == b'IDAT':
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
raw = zlib.decompress(idat)
stride = 3 * w + 1
rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(h)]  # the chart uses filter 0 only
with open(sys.argv[2], 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (w, h))
    f.write(b''.join(rows))
PY
viewpbm=$(gs -q -dNODISPLAY -dBATCH -c '(viewpbm.ps) findlibfile { pop = } { pop } ifelse quit' 2>/dev/null || true)
[ -n "$viewpbm" ] || viewpbm=$(ls /usr/share/ghostscript/*/lib/viewpbm.ps | head -1)

# measure LABEL PAGES COMMAND...: runs twice, keeps the run with less processor
# time (user + system, Ghostscript children included); prints a table row.
# Processor time, not wall time, decides: on a shared machine the wall clock
# mostly measures the other processes.
measure() {
  local label=$1 npages=$2; shift 2
  local best="" row=""
  for _ in 1 2; do
    /usr/bin/time -f '%e %U %S %M' -o "$out/time.txt" "$@" > "$out/stdout.txt" 2> "$out/stderr.txt" || {
      echo "host-speed: $label failed:" >&2; cat "$out/stderr.txt" >&2; return 1; }
    read -r wall user sys kb < "$out/time.txt"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u + s}')
    if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then
      best=$cpu
      shares=$(grep '^timing:' "$out/stdout.txt" | sed -E 's/.*ghostscript ([0-9.]+) s, input ([0-9.]+) s, halftoning ([0-9.]+) s, library ([0-9.]+) s, writing ([0-9.]+) s/\1 | \2 | \3 | \4 | \5/' || true)
      [ -n "$shares" ] || shares="$cpu | - | - | - | -"
      row=$(awk -v w="$wall" -v c="$cpu" -v k="$kb" -v p="$npages" 'BEGIN{printf "%.2f | %.2f | %.2f | %.0f", w, c, p / c, k / 1024}')
    fi
  done
  echo "| $label | $npages | $row | $shares |"
}

echo "| run | pages | wall s | processor s | pages per processor s | peak MB | Ghostscript s | input s | halftone s | library s | write s |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
gsargs=(-q -dSAFER -dBATCH -dNOPAUSE -r600 -sOutputFile=/dev/null)
chartgs=(-q -dNOSAFER -dBATCH -dNOPAUSE -r600 -dFITPAGE -dSCALE=0.12 -sOutputFile=/dev/null)
measure "chart: gs bitcmyk GrayValues=2" 1 gs "${chartgs[@]}" -sDEVICE=bitcmyk -dGrayValues=2 -- "$viewpbm" "$out/chart.ppm"
measure "chart: gs bitcmyk GrayValues=4" 1 gs "${chartgs[@]}" -sDEVICE=bitcmyk -dGrayValues=4 -- "$viewpbm" "$out/chart.ppm"
measure "chart: inkband color-draft (1-bit)" 1 "$inkband" print -q --timing "$out/chart.ppm" -p color-draft --resolution 600 -o "$out/x.prn"
measure "chart: inkband color-normal (3/3/2/2)" 1 "$inkband" print -q --timing "$out/chart.ppm" -p color-normal -o "$out/x.prn"
measure "chart: inkband color-high (16/16/4/2)" 1 "$inkband" print -q --timing "$out/chart.ppm" -p color-high -o "$out/x.prn"
measure "chart: inkband photo (8 planes)" 1 "$inkband" print -q --timing "$out/chart.ppm" -p photo -o "$out/x.prn"
measure "chart: inkband color-normal --dither=error" 1 "$inkband" print -q --timing "$out/chart.ppm" -p color-normal --dither error -o "$out/x.prn"
measure "pdf: gs bitcmyk GrayValues=256 (contone)" "$pages" gs "${gsargs[@]}" -sDEVICE=bitcmyk -dGrayValues=256 -dFirstPage=1 -dLastPage="$pages" "$pdf"
measure "pdf: gs ppmraw (contone RGB)" "$pages" gs "${gsargs[@]}" -sDEVICE=ppmraw -dFirstPage=1 -dLastPage="$pages" "$pdf"
measure "pdf: gs bitcmyk GrayValues=2" "$pages" gs "${gsargs[@]}" -sDEVICE=bitcmyk -dGrayValues=2 -dFirstPage=1 -dLastPage="$pages" "$pdf"
measure "pdf: gs bitcmyk GrayValues=4" "$pages" gs "${gsargs[@]}" -sDEVICE=bitcmyk -dGrayValues=4 -dFirstPage=1 -dLastPage="$pages" "$pdf"
measure "pdf: inkband color-draft (1-bit)" "$pages" "$inkband" print -q --timing "$pdf" --pages 1-"$pages" -p color-draft --resolution 600 -o "$out/x.prn"
measure "pdf: inkband color-normal (3/3/2/2)" "$pages" "$inkband" print -q --timing "$pdf" --pages 1-"$pages" -p color-normal -o "$out/x.prn"
measure "pdf: inkband color-normal --dither=error" "$pages" "$inkband" print -q --timing "$pdf" --pages 1-"$pages" -p color-normal --dither error -o "$out/x.prn"
