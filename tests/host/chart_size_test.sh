#!/usr/bin/env bash
# chart_size_test.sh -- the sample chart (the demo's, the printer application's
# test page) stores its resolution: it prints at one size at 300 and 600 dpi.
set -euo pipefail
inkband=$1 chart_script=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$chart_script" "$dir/chart.png" --small
sizes=()
for dpi in 300 600; do
  "$inkband" print -q "$dir/chart.png" --resolution "$dpi" --paper Letter -o "$dir/$dpi.prn" 2>"$dir/err"
  if grep -q 'stores no resolution' "$dir/err"; then
    echo "chart at $dpi dpi: $(cat "$dir/err")" >&2
    exit 1
  fi
  sizes+=("$("$inkband" decode "$dir/$dpi.prn" --paper Letter 2>/dev/null | grep -o 'ink [0-9]* x [0-9]* dots ([0-9.]* x [0-9.]* in)' | grep -o '([^)]*)')")
done
echo "chart: ${sizes[0]} at 300 dpi, ${sizes[1]} at 600 dpi"
[ -n "${sizes[0]}" ] && [ "${sizes[0]}" = "${sizes[1]}" ]
