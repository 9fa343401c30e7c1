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
# output, libcups for raster input and PPDs, ppdc for the PPD, pandoc for the
# man page (markdown turned into roff).
programs=(cmake make g++ pkg-config libcli11-dev libpng-dev libjpeg-dev libtiff-dev nlohmann-json3-dev
          libcups2-dev cups-ppdc pandoc)
# The printer application links a PAPPL built from Debian's source package with
# our patches (programs/printer-app/pappl/): what its configure looks for, patch
# to apply the series, and dpkg-dev for apt-get source. Never libpappl-dev.
programs+=(libgnutls28-dev libavahi-client-dev libusb-1.0-0-dev libpam0g-dev zlib1g-dev patch dpkg-dev)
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
# The Windows package (make win64-package): lld for lld-link, which links an
# MSVC-ABI object against the import library.
check+=(lld)
# CUPS end to end: the scheduler, cupsfilter and the client tools, and
# cups-filters for the PDF-to-raster chain.
check+=(cups cups-daemon cups-client cups-filters)
# The printer application's end-to-end runs: ipptool and headless Chromium,
# which also opens the decoder's HTML report.
check+=(cups-ipp-utils chromium)
# The printer application's access and PAM login runs: network namespaces
# with a veth pair (ip), another user (setpriv), web requests from inside a
# namespace (curl) and the test user's password hash (openssl passwd).
check+=(iproute2 util-linux curl openssl)
# make quality: matplotlib for the plots of its report.
check+=(python3-matplotlib)
# make aarch64 (in check): the arm64 cross compiler and qemu-aarch64 to run its tests.
check+=(g++-aarch64-linux-gnu qemu-user)
# make bench: Google Benchmark, libtiff's PackBits as the yardstick, and the
# PDFs it renders (Ghostscript's colour guide, valgrind's manual, and
# libtasn1's manual for bench/host/renderer-speed.py).
check+=(libbenchmark-dev libtiff-dev valgrind libtasn1-doc)
# bench/host/renderer-speed.py: mutool draw, MuPDF's own rendering, as the floor.
check+=(mupdf-tools)
# make deb (in check): the Debian packaging tools and lintian on the packages.
check+=(devscripts debhelper lintian fakeroot)

case $group in
  programs) packages=("${programs[@]}") ;;
  check) packages=("${programs[@]}" "${check[@]}") ;;
  *) echo "install-deps: unknown group '$group' (programs or check)" >&2; exit 2 ;;
esac

# PAPPL's source: the .dsc and the upstream tarball, which the build checks
# against each other (cmake/pappl.cmake); the build folder never holds the only copy.
pappl_cache=${INKBAND_PAPPL_CACHE:-/var/cache/inkband/pappl}
pappl_tarball=pappl_1.3.1.orig.tar.gz

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# True when the cache holds the tarball and a .dsc whose SHA-256 line it matches.
pappl_source_ok() {
  local dsc sum
  for dsc in "$pappl_cache"/pappl_1.3.1-*.dsc; do
    [ -f "$dsc" ] && [ -f "$pappl_cache/$pappl_tarball" ] || continue
    sum=$(sha256sum "$pappl_cache/$pappl_tarball" | cut -d' ' -f1)
    sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | grep -q "^ $sum [0-9]* $pappl_tarball\$" && return 0
  done
  return 1
}

[ ${#missing[@]} -eq 0 ] && pappl_source_ok && exit 0

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || echo "install-deps: missing packages ($group): ${missing[*]}" >&2
  pappl_source_ok || echo "install-deps: missing PAPPL's source in $pappl_cache ($pappl_tarball and its .dsc)" >&2
  echo "install-deps: run 'sudo bash scripts/install-deps.sh $group' (apt-get needs root) or install them yourself" >&2
  exit 1
fi

# Source entries for the archives this machine already installs from, when it
# has none: every enabled deb entry copied as deb-src into a list of our own.
write_deb_src() {
  local lists=() list=/etc/apt/sources.list.d/inkband-deb-src
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "${f#"$list"}" = "$f" ] && lists+=("$f")
  done
  [ ${#lists[@]} -gt 0 ] || return 0
  if grep -Eqs '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' "${lists[@]}"; then return 0; fi
  local one=() deb822=()
  for f in "${lists[@]}"; do
    case $f in *.sources) deb822+=("$f") ;; *) one+=("$f") ;; esac
  done
  if [ ${#one[@]} -gt 0 ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "${one[@]}" > "$list.list.new"
    if [ -s "$list.list.new" ]; then mv "$list.list.new" "$list.list"; else rm -f "$list.list.new"; fi
  fi
  if [ ${#deb822[@]} -gt 0 ]; then
    # One stanza per blank-line-separated block whose Types has deb and that is not disabled.
    awk 'FNR == 1 && NR > 1 { flush() }
         function flush() {
           if (deb && !off && body != "") { printf "%sTypes: deb-src\n%s", sep, body; sep = "\n" }
           body = ""; deb = 0; off = 0
         }
         /^[[:space:]]*$/ { flush(); next }
         /^#/ { next }
         /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1; next }
         /^Enabled:[[:space:]]*no/ { off = 1 }
         { body = body $0 "\n" }
         END { flush() }' "${deb822[@]}" > "$list.sources.new"
    if [ -s "$list.sources.new" ]; then mv "$list.sources.new" "$list.sources"; else rm -f "$list.sources.new"; fi
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

if ! pappl_source_ok; then
  echo "install-deps: fetching PAPPL's source into $pappl_cache"
  write_deb_src
  apt-get update -qq
  mkdir -p "$pappl_cache"
  # Only the .dsc and the upstream tarball are needed (the Debian patches are
  # not applied): a missing debian tarball is no failure, a bad tarball is.
  log=$(cd "$pappl_cache" && apt-get source --download-only -qq pappl 2>&1) || true
  if ! pappl_source_ok; then
    printf '%s\n' "$log" >&2
    echo "install-deps: no checked $pappl_tarball in $pappl_cache (see apt-get source --print-uris pappl)" >&2
    exit 1
  fi
fi
