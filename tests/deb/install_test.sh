#!/usr/bin/env bash
# install_test.sh -- the Debian packages as a user meets them: installed with
# apt, used through every installed program (a PDF printed, the CUPS filter
# through cupsfilter with the installed PPD, a job sent over IPP to the
# printer application running as its packaged user, each stream decoded),
# then purged, leaving none of their files behind.
#
# Usage: tests/deb/install_test.sh DEB_FOLDER   (as root; make check-deb)
set -euo pipefail

debs=$(cd "$1" && pwd)
packages=(libinkband1 libinkband-dev inkband printer-driver-inkband inkband-printer-app)
pdf=/usr/share/doc/ghostscript/GS9_Color_Management.pdf  # package ghostscript
work=$(mktemp -d /tmp/inkband-deb.XXXXXX)
app=""

fail() { echo "install_test: $*" >&2; exit 1; }
step() { echo "== $*"; }
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$(id -u)" -ne 0 ]; then  # CI runs as root; a developer's make check goes on without it
  echo "install_test: SKIPPED: installing and purging packages needs root (sudo make check-deb)" >&2
  exit 0
fi
[ -f "$pdf" ] || fail "no $pdf (scripts/install-deps.sh installs ghostscript)"

# A run that stopped half way leaves packages behind: start from none.
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^[ic]i'; }
for p in "${packages[@]}"; do
  if installed "$p"; then apt-get purge -y -q "${packages[@]}" > /dev/null; break; fi
done

step "install"
files=()
for p in "${packages[@]}"; do files+=("$debs/${p}_"*.deb); done
apt-get install -y -q --no-install-recommends "${files[@]}" > "$work/apt.log" 2>&1 \
    || { tail -20 "$work/apt.log" >&2; fail "apt-get install failed"; }
for p in "${packages[@]}"; do
  installed "$p" || fail "$p is not installed"
  dpkg -L "$p" >> "$work/files"
done
getent passwd inkband > /dev/null || fail "the packaged user inkband was not made"
[ -d /var/lib/inkband-printer-app ] || fail "no state folder /var/lib/inkband-printer-app"
[ "$(stat -c %U /var/lib/inkband-printer-app)" = inkband ] || fail "the state folder is not inkband's"

decode() {  # a stream and the pages it must hold
  /usr/bin/inkband decode --json "$1" > "$work/decode.json" 2> "$work/decode.err" || { cat "$work/decode.err" >&2; fail "$1 does not decode"; }
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); n = len(s["pages"]); sys.exit(n != int(sys.argv[2]))' \
      "$work/decode.json" "$2" || fail "$1 does not hold $2 pages"
}

step "inkband print"
/usr/bin/inkband print --pages 1-2 -o "$work/print.prn" "$pdf" 2> "$work/print.err" \
    || { cat "$work/print.err" >&2; fail "inkband print failed"; }
decode "$work/print.prn" 2

step "cupsfilter with the installed PPD"
ppd=/usr/share/cups/model/inkband/inkband.ppd
[ -f "$ppd" ] || fail "no PPD at $ppd"
cupsfilter -e -p "$ppd" -m printer/inkband -o page-ranges=1-2 -o Resolution=300dpi "$pdf" \
    > "$work/filter.prn" 2> "$work/filter.log" || { tail -20 "$work/filter.log" >&2; fail "cupsfilter failed"; }
decode "$work/filter.prn" 2

step "printer application as user inkband"
state=$work/app/state out=$work/app/out
mkdir -p "$state" "$out/p"
chown -R inkband:inkband "$work/app"
chmod 755 "$work"
port=0
for _ in $(seq 50); do  # a free loopback port
  p=$((20000 + RANDOM % 40000))
  (exec 3<> "/dev/tcp/127.0.0.1/$p") 2> /dev/null || { port=$p; break; }
done
[ "$port" -ne 0 ] || fail "no free loopback port"
setpriv --reuid=inkband --regid=inkband --init-groups --reset-env \
    /usr/bin/inkband-printer-app server -o server-port=$port -o listen-hostname=localhost \
    -o state-directory="$state" -o allowed-devices="file:$out" -o "printer=p,inkband-color,file://$out/p" \
    > "$work/app.log" 2>&1 &
app=$!
for _ in $(seq 600); do  # up to 60 s: the server says when it listens
  grep -q "listening on" "$work/app.log" && break
  kill -0 "$app" 2> /dev/null || { cat "$work/app.log" >&2; fail "the printer application exited"; }
  sleep 0.1
done
grep -q "listening on" "$work/app.log" || fail "the printer application did not listen within 60 s"
[ "$(ps -o user= -p "$app")" = inkband ] || fail "the printer application does not run as inkband"
ipptool -q -T 60 -f "$pdf" -d document-format=application/pdf "ipp://localhost:$port/ipp/print/p" \
    /dev/stdin <<'TEST' || fail "Print-Job failed"
{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR mimeMediaType document-format $document-format
  GROUP job-attributes-tag
  ATTR rangeOfInteger page-ranges 1-2
  FILE $filename
  STATUS successful-ok
}
TEST
job=""
for _ in $(seq 1200); do  # up to 120 s for the job file to be complete
  job=$(find "$out/p" -name 'job-*.prn' | head -1)
  [ -n "$job" ] && break
  sleep 0.1
done
[ -n "$job" ] || { tail -20 "$work/app.log" >&2; fail "no job file from the printer application"; }
[ "$(stat -c %U "$job")" = inkband ] || fail "the job file is not inkband's"
decode "$job" 2
kill "$app"; wait "$app" 2> /dev/null || true; app=""

step "purge"
apt-get purge -y -q "${packages[@]}" > "$work/apt.log" 2>&1 \
    || { tail -20 "$work/apt.log" >&2; fail "apt-get purge failed"; }
left=()
while read -r f; do
  [ -e "$f" ] && [ ! -d "$f" ] && left+=("$f")
done < "$work/files"
[ ${#left[@]} -eq 0 ] || fail "files left after purge: ${left[*]}"
for d in /usr/share/inkband /usr/share/cups/model/inkband /var/lib/inkband-printer-app \
         /usr/share/doc/inkband /usr/share/doc/inkband-printer-app; do
  [ ! -e "$d" ] || fail "$d left after purge"
done
# Debian leaves system accounts to the administrator, so inkband stays.
echo "install_test: installed, printed through inkband, cupsfilter and the printer application, purged"
