#!/usr/bin/env bash
# class_test.sh -- scale-out through a CUPS class: three printer-application
# instances on loopback, each with one printer, joined as IPP Everywhere
# queues of a private cupsd into one class. Jobs sent to the class must be
# spread over the members (each prints some) and every output must decode.
#
# Usage: class_test.sh APP INKBAND [JOBS]   (APP: inkband-printer-app, INKBAND: the inkband program)
set -euo pipefail
app=$1 inkband=$2 jobs=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
pdf=/usr/share/doc/ghostscript/GS9_Color_Management.pdf  # package ghostscript
members=3
work=$(mktemp -d)
chmod 755 "$work"  # the scheduler's backends run as another user
pids=()
fail() { echo "class_test: $*" >&2; exit 1; }
# shellcheck source=../support/private_cupsd.sh
source "$here/../support/private_cupsd.sh"
cleanup() {
  stop_private_cupsd
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
[ -f "$pdf" ] || fail "no $pdf (package ghostscript)"

# The instances: a port, a state folder and an output folder each.
for i in $(seq $members); do
  dir=$work/app$i
  mkdir -p "$dir/state" "$dir/out/p"
  port=$(free_loopback_port) || fail "no free loopback port"
  echo "$port" > "$dir/port"
  "$app" server -o server-port="$port" -o listen-hostname=localhost -o state-directory="$dir/state" \
      -o log-level=info -o log-file="$dir/server.log" -o allowed-devices="file:$dir/out" \
      -o "printer=p,inkband-color,file://$dir/out/p" > "$dir/stderr" 2>&1 &
  pids+=($!)
done
for i in $(seq $members); do
  deadline=$((SECONDS + 60))
  until grep -q "listening on" "$work/app$i/stderr"; do
    kill -0 "${pids[$((i - 1))]}" 2> /dev/null || { cat "$work/app$i/stderr" >&2; fail "instance $i exited"; }
    [ $SECONDS -lt $deadline ] || fail "instance $i did not listen within 60 s"
    sleep 0.1
  done
done

start_private_cupsd "$work/cups"
for i in $(seq $members); do
  lpadmin -h "$server" -p "member$i" -m everywhere -v "ipp://localhost:$(cat "$work/app$i/port")/ipp/print/p" -E \
      || fail "lpadmin cannot add member$i"
  lpadmin -h "$server" -p "member$i" -c inkband || fail "lpadmin cannot add member$i to the class"
done
cupsenable -h "$server" inkband && cupsaccept -h "$server" inkband || fail "the class does not take jobs"

for n in $(seq "$jobs"); do
  lp -h "$server" -d inkband -t "class-$n" -o page-ranges=1 "$pdf" > /dev/null || fail "lp refused job $n"
done

# Done when every job has left the class's queue and every output is whole.
count() { find "$work"/app*/out/p -name 'job-*.prn' | wc -l; }
deadline=$((SECONDS + 400))
until [ -z "$(lpstat -h "$server" -o inkband 2> /dev/null)" ] && [ "$(count)" -ge "$jobs" ]; do
  [ $SECONDS -lt $deadline ] || {
    grep -E '^E ' "$work/cups/log/error_log" | tail -10 >&2
    fail "$(count) of $jobs jobs printed within 400 s"
  }
  sleep 0.5
done
[ "$(count)" -eq "$jobs" ] || fail "$(count) outputs for $jobs jobs"

spread=()
for i in $(seq $members); do
  got=$(find "$work/app$i/out/p" -name 'job-*.prn' | wc -l)
  spread+=("member$i=$got")
  [ "$got" -gt 0 ] || fail "member$i printed none of the jobs (${spread[*]})"
  for f in "$work/app$i/out/p"/job-*.prn; do
    "$inkband" decode "$f" > /dev/null 2>&1 || fail "$f does not decode"
  done
done
echo "class_test: $jobs jobs through the class: ${spread[*]}; every output decodes"
