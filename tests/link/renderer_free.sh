#!/usr/bin/env bash
# renderer_free.sh -- fails when a free binary names libgs or MuPDF in its
# NEEDED entries or its symbols (defined or undefined, dynamic or not).
# Usage: renderer_free.sh LINKED_PREFIXES LINKED_BINARY -- FREE_BINARY...
#   LINKED_PREFIXES  comma-separated symbol prefixes LINKED_BINARY must show
#                    (empty: built without renderers), so the reading is proven
set -euo pipefail
linked_prefixes=$1 linked=$2
shift 3
libraries='lib(gs|mupdf|mujs|gumbo|jbig2dec|openjp2)[.-]'
symbols='(gsapi_|fz_)'
fail() { echo "renderer_free: $*" >&2; exit 1; }

# Every symbol name of a binary, from its full and its dynamic table.
names() { { nm "$1" 2>/dev/null || true; nm -D "$1"; } | awk '{print $NF}'; }

IFS=, read -ra wanted <<<"$linked_prefixes"
linked_names=$(names "$linked")
for prefix in "${wanted[@]}"; do
  grep -q "^$prefix" <<<"$linked_names" || fail "$linked shows no $prefix symbol: the check reads nothing"
done

for binary in "$@"; do
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || fail "$binary: readelf shows no NEEDED entry"
  bad=$(grep -E "^$libraries" <<<"$needed" || true)
  [ -z "$bad" ] || fail "$binary needs $bad"
  bad=$(grep -E "^$symbols" <<<"$(names "$binary")" | head -5 || true)
  [ -z "$bad" ] || fail "$binary holds renderer symbols: $bad"
done
echo "renderer_free: ok ($*)"
