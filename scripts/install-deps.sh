#!/usr/bin/env bash
# install-deps.sh -- installs what the build and tests need, when missing.
# Idempotent: a machine that has everything is left alone.
set -euo pipefail

packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev binutils)
# The Windows DLL (make win64): the mingw-w64 cross compiler, wine64 to run
# its test host, and llvm for llvm-readobj, which reads back its tables.
packages+=(g++-mingw-w64-x86-64 wine64 llvm)
# The host programs: command line, image input, machine-readable output.
packages+=(libcli11-dev libpng-dev nlohmann-json3-dev pkg-config)
# make demo: the chart script, Ghostscript for PDF input and a PDF to print.
packages+=(python3 ghostscript ghostscript-doc)
# Installation: the man page is written in markdown and turned into roff by pandoc.
packages+=(pandoc)
# CUPS: libcups for raster input and PPDs, ppdc for the PPD, the scheduler,
# cupsfilter and the client tools for the end-to-end runs, cups-filters for the
# PDF-to-raster chain, and ghostscript-doc for real multi-page PDFs.
packages+=(libcups2-dev cups-ppdc cups cups-daemon cups-client cups-filters ghostscript ghostscript-doc)
# make bench: libtiff's PackBits as the yardstick, Ghostscript to render the
# pages, and the PDFs it renders (Ghostscript's colour guide, valgrind's manual).
packages+=(libtiff-dev ghostscript valgrind)
# make quality: matplotlib for the plots of its report.
packages+=(python3-matplotlib)
# The printer application: PAPPL; its tests drive it with ipptool, Python and headless Chromium.
packages+=(libpappl-dev cups-ipp-utils python3 chromium)
# make aarch64 (in check): the arm64 cross compiler and qemu-aarch64 to run its tests.
packages+=(g++-aarch64-linux-gnu qemu-user)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run 'sudo bash scripts/install-deps.sh' (apt-get needs root) or install them yourself" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
