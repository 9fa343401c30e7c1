#!/bin/bash
# faults.sh -- the printer application under heavy faults (faults.py): 50 MB
# garbage documents and requests, uploads cut at half; each followed by a
# job that must print and decode. Prints a table. Not part of make check.
#
#   bench/printer-app/faults.sh [BUILD-DIR] [MEGABYTES]     (defaults: build, 50)
set -eu

build=${1:-build}
app=$build/programs/printer-app/inkband-printer-app
inkband=$build/programs/inkband/inkband
for need in "$app" "$inkband" "$(command -v ipptool || true)" "$(command -v gs || true)"; do
    [ -n "$need" ] && [ -e "$need" ] || { echo "faults.sh: missing $need (build the tree; install ghostscript, cups-ipp-utils)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/inkband-faults-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/faults.py" --app "$app" --inkband "$inkband" --workdir "$work" --megabytes "${2:-50}"
