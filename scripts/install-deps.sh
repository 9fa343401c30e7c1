#!/usr/bin/env bash
# install-deps.sh -- installs what the build and tests need, when missing.
# Idempotent: a machine that has everything is left alone.
#
# Usage: scripts/install-deps.sh [programs|check]
#   programs  the library and the programs, and what `make demo` runs (make all, make demo)
#   check     everything `make check` and `make bench` need; includes programs (the default)
set -euo pipefail

group=${1:-check}

# The library and the programs: command line, image input, machine-readable
# output, libcups for raster input and PPDs, ppdc for the PPD, PAPPL for the
# printer application, pandoc for the man page (markdown turned into roff).
programs=(cmake make g++ pkg-config libcli11-dev libpng-dev libjpeg-dev libtiff-dev nlohmann-json3-dev
          libcups2-dev cups-ppdc libpappl-dev pandoc)
# make demo: the chart script, Ghostscript for PDF input and a PDF to print.
programs+=(python3 ghostscript ghostscript-doc)
programs+=(libgs-dev)  # Ghostscript in process; the programs linking it are AGPL-3.0-or-later
programs+=(liblcms2-dev)  # Little CMS: ICC colour management
# MuPDF renders PDF in process (static library); the package leaves out the
# libraries it was built against.
programs+=(libmupdf-dev libharfbuzz-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev)

# The tests: GoogleTest, and clang for the sanitizer and thread stages.
check=(clang libclang-rt-14-dev libgtest-dev binutils)
# The Windows DLL (make win64): the mingw-w64 cross compiler, wine64 to run
# its test host, and llvm for llvm-readobj, which reads back its tables.
check+=(g++-mingw-w64-x86-64 wine64 llvm)
# CUPS end to end: the scheduler, cupsfilter and the client tools, and
# cups-filters for the PDF-to-raster chain.
check+=(cups cups-daemon cups-client cups-filters)
# The printer application's end-to-end runs: ipptool and headless Chromium,
# which also opens the decoder's HTML report.
check+=(cups-ipp-utils chromium)
# Their access runs: network namespaces with a veth pair (ip), another user
# (setpriv) and web requests from inside a namespace (curl).
check+=(iproute2 util-linux curl)
# make quality: matplotlib for the plots of its report.
check+=(python3-matplotlib)
# make aarch64 (in check): the arm64 cross compiler and qemu-aarch64 to run its tests.
check+=(g++-aarch64-linux-gnu qemu-user)
# make bench: Google Benchmark, libtiff's PackBits as the yardstick, and the
# PDFs it renders (Ghostscript's colour guide, valgrind's manual, and
# libtasn1's manual for bench/host/renderer-speed.py).
check+=(libbenchmark-dev libtiff-dev valgrind libtasn1-doc)

case $group in
  programs) packages=("${programs[@]}") ;;
  check) packages=("${programs[@]}" "${check[@]}") ;;
  *) echo "install-deps: unknown group '$group' (programs or check)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages ($group): ${missing[*]}" >&2
  echo "install-deps: run 'sudo bash scripts/install-deps.sh $group' (apt-get needs root) or install them yourself" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
