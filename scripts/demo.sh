#!/usr/bin/env bash
# demo.sh -- what `make demo` runs: makes the sample chart, prints it with a mono,
# a colour and a photo preset and prints a real PDF, then decodes every stream.
#
# Usage: scripts/demo.sh [--short]     (--short: small chart, one PDF page at 300 dpi)
# Environment: INKBAND (the program, default build/programs/inkband/inkband), DEMO_OUT (default demo/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
short=0
[ "${1:-}" = "--short" ] && short=1
inkband=${INKBAND:-$root/build/programs/inkband/inkband}
out=${DEMO_OUT:-$root/demo}
[ -x "$inkband" ] || { echo "demo: $inkband is missing; run 'make' first" >&2; exit 2; }
mkdir -p "$out"
quiet=()
[ -t 2 ] || quiet=(-q)

chart_args=()
print_args=()
pdf_pages=1-4
if [ $short = 1 ]; then
  chart_args=(--small)
  print_args=(--resolution 300)
  pdf_pages=1
fi

echo "demo: making the sample chart"
python3 "$root/scripts/make-chart.py" "$out/chart.png" "${chart_args[@]}"

streams=()
declare -A presets=()  # stream name -> its preset, so decode reads the planes at the depths printed
print() {  # print NAME ARGS...: one stream, named NAME.prn
  local name=$1; shift
  echo "demo: inkband print $* -o $out/$name.prn"
  "$inkband" print "$@" "${print_args[@]}" -o "$out/$name.prn"
  streams+=("$name")
  local previous=
  for arg in "$@"; do [ "$previous" = -p ] && presets[$name]=$arg; previous=$arg; done
}
print chart-mono "$out/chart.png" -p mono-draft --fit
print chart-color "$out/chart.png" -p color-normal
print chart-photo "$out/chart.png" -p photo

# A multi-page PDF that a Debian documentation package ships (ghostscript-doc).
pdf=""
for candidate in /usr/share/doc/ghostscript/GS9_Color_Management.pdf /usr/share/doc/ghostscript*/*.pdf; do
  [ -f "$candidate" ] && { pdf=$candidate; break; }
done
if [ -n "$pdf" ]; then
  print document "$pdf" -p color-high --pages "$pdf_pages" --fit
else
  echo "demo: no PDF from ghostscript-doc found; skipping the document (install ghostscript-doc)" >&2
fi

# Previews and reports, once the program can decode.
if "$inkband" decode --help 2>/dev/null | grep -q -- '--report'; then
  for name in "${streams[@]}"; do
    preset=()
    [ -n "${presets[$name]:-}" ] && preset=(-p "${presets[$name]}" "${print_args[@]}")
    echo "demo: inkband decode $out/$name.prn ${preset[*]} --png $out/$name --report $out/$name.html"
    "$inkband" decode "$out/$name.prn" "${preset[@]}" --png "$out/$name" --report "$out/$name.html" > "$out/$name.txt"
  done
else
  echo "demo: this inkband cannot decode streams yet; previews and reports skipped"
fi

echo
echo "demo: files in $out"
echo "  chart:    $out/chart.png"
for name in "${streams[@]}"; do
  line="  $name: $out/$name.prn"
  [ -f "$out/$name.html" ] && line="$line, report $out/$name.html, previews $out/$name/"
  echo "$line"
done
