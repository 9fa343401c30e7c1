#!/usr/bin/env bash
# install_test.sh -- installs the build into a temporary DESTDIR under another prefix, checks the
# installed tree, prints from it once moved elsewhere, and builds and runs a consumer with
# pkg-config and with find_package. The programs must have been relinked (preinstall) before.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -euo pipefail
build=$1 src=$2 cc=${3:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=/opt/inkband-test
root=$work/root
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
p=$root$prefix
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$(find "$p" -name inkband.pc)")
[ -n "$libdir" ] || fail "inkband.pc names no libdir"

# The library with its SONAME links, the header, the package files, the program, its man page, the licence and the docs.
real=$(readlink -f "$p/$libdir/libinkband.so")
[ "$(basename "$real")" = libinkband.so.1.0.0 ] || fail "libinkband.so resolves to $real"
[ "$(readlink "$p/$libdir/libinkband.so.1")" = libinkband.so.1.0.0 ] || fail "libinkband.so.1 link"
readelf -d "$real" | grep -q 'SONAME.*\[libinkband\.so\.1\]' || fail "SONAME is not libinkband.so.1"
for f in include/inkband.h "$libdir/pkgconfig/inkband.pc" "$libdir/cmake/inkband/inkbandConfig.cmake" \
         "$libdir/cmake/inkband/inkbandConfigVersion.cmake" bin/inkband share/man/man1/inkband.1 \
         share/man/man8/rastertoinkband.8 share/man/man8/inkband-printer-app.8 share/inkband/profiles/color-normal.icc; do
  [ -f "$p/$f" ] || fail "missing $prefix/$f"
done
for doc in LICENSE README.md "$src"/docs/*.md; do
  cmp -s "$src/${doc#"$src"/}" "$p/share/doc/inkband/$(basename "$doc")" ||
    fail "$(basename "$doc") is not installed in $prefix/share/doc/inkband"
done
[ -f "$p/share/doc/inkband/api.md" ] || fail "the C interface guide api.md is not installed"
if [ -f "$p/bin/inkband-printer-app" ]; then
  [ -f "$p/share/inkband/test-page.png" ] || fail "the printer application's test page is not installed"
fi
grep -q '^\.TH "*INKBAND"* "*1' "$p/share/man/man1/inkband.1" || fail "man page has no .TH line"
"$p/bin/inkband" --version | grep -q '1\.0\.0' || fail "installed inkband does not run"
# The filter and the PPD in CUPS's folders, below DESTDIR; the PPD passes cupstestppd there.
filter=$root$(cups-config --serverbin)/filter/rastertoinkband
ppd=$root$(cups-config --datadir)/model/inkband/inkband.ppd
[ -x "$filter" ] || fail "missing filter $filter"
cupstestppd -q -R "$root" "$ppd" || { cupstestppd -R "$root" "$ppd" >&2; fail "cupstestppd fails on $ppd"; }
# Nothing may escape the prefix but the CUPS filter and model folders.
stray=$(cd "$root" && find . -type f ! -path ".$prefix/*" ! -path './*/cups/*')
[ -z "$stray" ] || fail "installed outside the prefix: $stray"

# The programs find the library and the profiles relative to themselves: the
# RUNPATH holds only $ORIGIN paths, and the tree prints after a move, with no
# build tree to fall back on (it fails once its own profiles are gone).
for program in "$p/bin/inkband" "$p/bin/inkband-printer-app" "$filter"; do
  [ -f "$program" ] || continue
  runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case ":$runpath:" in *::*) fail "$program: empty RUNPATH entry in '$runpath'" ;; esac
  for dir in ${runpath//:/ }; do
    case $dir in '$ORIGIN'*) ;; *) fail "$program: RUNPATH entry $dir is not relative to the program" ;; esac
  done
done
moved=$work/moved
mv "$root" "$moved"
printf 'P5\n8 8\n255\n' > "$work/page.pgm"
head -c 64 /dev/zero >> "$work/page.pgm"
env -u INKBAND_PROFILE_DIR -u LD_LIBRARY_PATH "$moved$prefix/bin/inkband" print -q -p color-normal \
    -o "$work/page.prn" "$work/page.pgm" || fail "the moved tree's inkband does not print"
[ -s "$work/page.prn" ] || fail "the moved tree's inkband wrote nothing"
rm -r "$moved$prefix/share/inkband/profiles"
if env -u INKBAND_PROFILE_DIR "$moved$prefix/bin/inkband" print -q -o "$work/none.prn" "$work/page.pgm" \
    2>"$work/none.err"; then
  fail "inkband printed without its installed profiles: it found others"
fi
grep -q 'color-normal' "$work/none.err" || { cat "$work/none.err" >&2; fail "no message naming the missing profile"; }
mv "$moved" "$root"

# Consumer 1: pkg-config, with the .pc found where it was installed.
export PKG_CONFIG_PATH=$p/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs inkband)
"$cc" -std=c11 -Wall -Werror "$src/tests/install/consumer/consumer.c" $flags -o "$work/consumer-pc"
LD_LIBRARY_PATH=$p/$libdir "$work/consumer-pc" | grep -q 'bytes' || fail "pkg-config consumer failed"

# Consumer 2: find_package(inkband) giving inkband::inkband.
cmake -S "$src/tests/install/consumer" -B "$work/consumer-build" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$p" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
"$work/consumer-build/consumer" | grep -q 'bytes' || fail "find_package consumer failed"
echo "install_test: ok"
