#!/bin/bash
# load.sh -- the printer application under load: JOBS jobs of a real
# multi-page PDF from 4 parallel clients to 2 printers. Prints the server's
# peak memory (VmHWM) after 20, 100 and JOBS finished jobs, jobs per minute,
# and checks that every job's stream decodes with the job's page count.
# Not part of make check.
#
#   bench/printer-app/load.sh [BUILD-DIR] [JOBS]     (defaults: build, 200)
set -eu

build=${1:-build}
jobs=${2:-200}
pages=3                                              # pages of each job
app=$build/programs/printer-app/inkband-printer-app
inkband=$build/programs/inkband/inkband
pdf=$(ls /usr/share/doc/ghostscript*/GS9_Color_Management.pdf 2>/dev/null | head -1)
for need in "$app" "$inkband" "$pdf" "$(command -v ipptool || true)"; do
    [ -n "$need" ] && [ -e "$need" ] || { echo "load.sh: missing $need (build the tree; install ghostscript, cups-ipp-utils)" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/inkband-load-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dir/out/a" "$dir/out/b"
"$app" server -o server-port="$port" -o state-directory="$dir/state" -o log-file="$dir/server.log" -o log-level=info \
    -o allowed-devices="file:$dir/out" \
    -o "printer='a,inkband-color,file://$dir/out/a b,inkband-mono,file://$dir/out/b'" 2>"$dir/server.stderr" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

cat > "$dir/print.test" <<TEST
{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name load
  ATTR name job-name \$name
  ATTR mimeMediaType document-format application/pdf
  GROUP job-attributes-tag
  ATTR enum print-quality 3
  ATTR rangeOfInteger page-ranges 1-$pages
  FILE $pdf
  STATUS successful-ok
}
TEST

client() {  # client NUMBER: sends jobs NUMBER, NUMBER+4, ...
    for ((i = $1; i <= jobs; i += 4)); do
        printer=$([ $((i % 2)) = 0 ] && echo a || echo b)
        ipptool -d name="load-$i" "ipp://localhost:$port/ipp/print/$printer" "$dir/print.test" >/dev/null ||
            echo "job $i: Print-Job failed" >&2
    done
}

finished() { grep -c "Completed, job-impressions-completed\|Aborted\|Canceled" "$dir/server.log" 2>/dev/null || true; }
hwm() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$server/status"; }

start=$(date +%s.%N)
for c in 1 2 3 4; do client $c & done
marks=$(for m in 20 100; do [ $m -lt "$jobs" ] && echo -n "$m "; done; echo "$jobs")
while [ -n "$marks" ]; do
    done_jobs=$(finished)
    mark=${marks%% *}
    if [ "$done_jobs" -ge "$mark" ]; then
        echo "after $mark jobs: VmHWM $(hwm)"
        marks=$([ "$marks" = "$mark" ] && echo "" || echo "${marks#* }")
        continue
    fi
    kill -0 $server 2>/dev/null || { echo "the server died" >&2; exit 1; }
    sleep 0.2
done
end=$(date +%s.%N)
wait $(jobs -p | grep -v "^$server$") 2>/dev/null || true

bad=0
for f in "$dir"/out/a/*.prn "$dir"/out/b/*.prn; do
    got=$("$inkband" decode --json "$f" | python3 -c 'import json, sys; print(json.load(sys.stdin)["pageCount"])' || echo 0)
    [ "$got" = "$pages" ] || { echo "$(basename "$f"): $got pages, expected $pages" >&2; bad=$((bad + 1)); }
done
files=$(ls "$dir"/out/a "$dir"/out/b | grep -c '\.prn$')
echo "$files streams, $bad wrong; $(python3 -c "print(f'{$jobs * 60 / ($end - $start):.0f}')") jobs per minute"
[ "$files" = "$jobs" ] && [ "$bad" = 0 ]
