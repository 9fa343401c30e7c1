#!/usr/bin/env bash
# wine-prefix.sh WINE PREFIX -- creates the private wine prefix in which the
# DLL's tests run. Wine's first start builds the prefix, which takes far
# longer than the tests themselves, so it happens here, once, outside the
# timed test runs; later calls find the prefix ready and return at once.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 WINE PREFIX" >&2
  exit 2
fi
wine=$1
prefix=$2
ready=$prefix/.ready
[ -f "$ready" ] && exit 0

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# The server that belongs to this wine, to wait until the prefix is written.
wineserver=wineserver
for candidate in "$(dirname "$wine")/wineserver64" "$(dirname "$wine")/wineserver"; do
  if [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done

mkdir -p "$prefix"
start=$(date +%s%N)
if ! timeout 120 "$wine" wineboot -i; then
  echo "wine-prefix: wineboot failed or took over two minutes in $prefix" >&2
  exit 1
fi
"$wineserver" -w
touch "$ready"
echo "wine-prefix: created $prefix in $(( ($(date +%s%N) - start) / 1000000 )) ms"
