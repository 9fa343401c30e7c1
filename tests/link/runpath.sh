#!/usr/bin/env bash
# runpath.sh -- fails when a built program's RUNPATH holds an empty entry, which
# the loader reads as the working folder and searches for every library first.
# Usage: runpath.sh PROGRAM...
set -euo pipefail
for program in "$@"; do
  runpath=$(readelf -d "$program" | sed -n 's/.*(R\(UN\)*PATH).*\[\(.*\)\]/\2/p')
  case ":$runpath:" in
    *::*) echo "runpath: $program has an empty entry in '$runpath'" >&2; exit 1 ;;
  esac
done
echo "runpath: ok"
