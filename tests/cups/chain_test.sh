#!/usr/bin/env bash
# chain_test.sh -- the CUPS chain end to end on a real multi-page PDF:
#   ghostscript NAME RES SPACE BITS ORDER OPTIONS COMPARE
#       Ghostscript's cups device renders pages 1-2 to CUPS raster; the filter
#       prints them dumping its planes; the stream must read back with 2 pages
#       (and, with COMPARE=1, with exactly the dumped planes).
#   cupsfilter   the PDF through cupsfilter with the installed PPD and filter
#   cupsd        the PDF through the private cupsd queue of rastertoinkband(8)'s
#                recipe, writing to a file
# Environment: BUILD (build folder), SRC (source folder), FILTER, PLANE_CHECK,
# INKBAND (programs).
set -euo pipefail
mode=$1; shift
work=$(mktemp -d)
chmod 755 "$work"  # the scheduler's filters run as another user
fail() { echo "chain_test $mode: $*" >&2; exit 1; }
# shellcheck source=../support/private_cupsd.sh
source "$(dirname "$0")/../support/private_cupsd.sh"
cleanup() {
  stop_private_cupsd
  rm -rf "$work"
}
trap cleanup EXIT

pdf=$(ls /usr/share/doc/ghostscript*/*.pdf 2>/dev/null | head -1 || true)
[ -n "$pdf" ] || fail "no PDF in /usr/share/doc/ghostscript* (package ghostscript-doc)"

# inkband decode --json must agree with the test reader when the program has it;
# sets json_args for plane_check.
json_args=()
decode_json() {
  if "$INKBAND" decode --help 2>&1 | grep -q -- --json; then
    "$INKBAND" decode --json "$1" > "$work/decode.json" || fail "inkband decode rejects $1"
    json_args=(--json "$work/decode.json")
  fi
}

# A DESTDIR install of the build: the filter and PPD as CUPS finds them.
install_tree() {
  DESTDIR=$work/root cmake --install "$BUILD" > /dev/null
  ppd=$work/root$(cups-config --datadir)/model/inkband/inkband.ppd
  # CUPS's own programs and filters, with ours beside them.
  local serverbin=$work/serverbin
  mkdir -p "$serverbin/filter"
  for d in "$(cups-config --serverbin)"/*; do
    [ "$(basename "$d")" = filter ] || ln -s "$d" "$serverbin/"
  done
  for f in "$(cups-config --serverbin)"/filter/*; do ln -s "$f" "$serverbin/filter/"; done
  ln -s "$work/root$(cups-config --serverbin)/filter/rastertoinkband" "$serverbin/filter/"
}

case $mode in
ghostscript)
  name=$1 res=$2 space=$3 bits=$4 order=$5 options=$6 compare=$7
  [ "$options" = none ] && options=
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=cups -r"$res" -dcupsColorSpace="$space" -dcupsBitsPerColor="$bits" \
     -dcupsColorOrder="$order" -dFirstPage=1 -dLastPage=2 -sOutputFile="$work/in.ras" "$pdf" > /dev/null 2>&1 \
     || fail "Ghostscript cannot render $pdf"
  INKBAND_DUMP_PLANES=$work/planes "$FILTER" 1 user "$name" 1 "$options" "$work/in.ras" \
      > "$work/out.prn" 2> "$work/err" || { cat "$work/err" >&2; fail "the filter failed"; }
  grep -q '^PAGE: 2 1$' "$work/err" || fail "no PAGE: line for page 2"
  args=()
  [ "$compare" = 1 ] && args+=(--compare)
  decode_json "$work/out.prn"
  "$PLANE_CHECK" "$work/out.prn" "$work/planes" 2 "${args[@]}" "${json_args[@]}"
  ;;
cupsfilter)
  install_tree
  printf 'ServerBin %s\n' "$work/serverbin" > "$work/cups-files.conf"
  cupsfilter -e -c "$work/cups-files.conf" -p "$ppd" -m printer/inkband -o page-ranges=1-2 \
      -o Resolution=300dpi -o ColorModel=Gray "$pdf" > "$work/out.prn" 2> "$work/log" \
      || { tail -20 "$work/log" >&2; fail "cupsfilter failed"; }
  decode_json "$work/out.prn"
  "$PLANE_CHECK" "$work/out.prn" - 2 "${json_args[@]}"
  # A 3 x 2 inch black photo at 100 dpi: CUPS's image filter scales it by the
  # job's options and sends the image alone; it prints where CUPS put it.
  # Letter's printable area is 2475 x 3225 dots; "left top width height".
  gs -q -dSAFER -sDEVICE=jpeggray -r100 -o "$work/photo.jpg" \
     -c "<< /PageSize [216 144] >> setpagedevice 0 setgray 0 0 216 144 rectfill showpage"
  chmod 644 "$work/photo.jpg"
  while read -r option want; do
    cupsfilter -e -c "$work/cups-files.conf" -p "$ppd" -m printer/inkband -i image/jpeg -o PageSize=Letter \
        -o Resolution=300dpi -o ColorModel=Gray -o "$option" "$work/photo.jpg" > "$work/photo.prn" 2> "$work/log" \
        || { tail -20 "$work/log" >&2; fail "cupsfilter failed on the photo with $option"; }
    got=$("$INKBAND" decode --json "$work/photo.prn" 2>/dev/null | python3 -c \
        'import json,sys; i=json.load(sys.stdin)["pages"][0]["ink"]; print(i["left"], i["top"], i["width"], i["height"])')
    [ "$got" = "$want" ] || fail "photo with $option: ink at $got, expected $want"
  done <<'TABLE'
print-scaling=none 937 1162 600 900
fit-to-page 162 0 2150 3225
natural-scaling=50 1012 1462 450 300
ppi=50 337 1012 1800 1200
TABLE
  ;;
cupsd)
  # The private scheduler of rastertoinkband(8)'s EXAMPLES, its five lines
  # run as they stand, but for the port (a free one), the document (two pages
  # of the PDF at 300 dpi) and three stand-ins: cups-config answers for the
  # installed tree, cupsd stays in the foreground (so that it can be stopped)
  # and is waited for, and lp's answer is kept.
  install_tree
  recipe=$(sed -n '/<!-- private-cupsd recipe -->/,/<!-- end of recipe -->/s/^    //p' \
           "$SRC/docs/rastertoinkband.8.md")
  [ "$(grep -c . <<< "$recipe")" = 5 ] || fail "the recipe in rastertoinkband.8.md is not five lines:
$recipe"
  port=$(free_loopback_port) || fail "no free port"
  server=127.0.0.1:$port
  export HOME=$work
  D=$work/inkband-cups
  cups-config() {
    case $1 in
      --serverbin) echo "$work/serverbin" ;;
      --datadir) echo "$work/root$(command cups-config --datadir)" ;;
      *) command cups-config "$@" ;;
    esac
  }
  cupsd() {
    command cupsd -f "$@" > "$work/cupsd.out" 2>&1 &
    cupsd_pid=$!
    wait_for_cupsd "$work/cupsd.out"
  }
  lp() { command lp "$@" > "$work/lp.out"; }
  recipe=${recipe//8631/$port}
  recipe=${recipe//file.pdf/-o page-ranges=1-2 -o Resolution=300dpi \"\$pdf\"}
  eval "$recipe" || { cat "$D/error_log" >&2 2>/dev/null; fail "the recipe failed"; }
  job=$(sed -n 's/^request id is \([^ ]*\).*/\1/p' "$work/lp.out")
  [ -n "$job" ] || fail "lp did not queue the job"
  # The job's state as the scheduler reports it; no output and a failure status
  # when the scheduler does not answer, which is never taken for "done".
  cat > "$work/job-state.test" <<'TEST'
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes job-state
  STATUS successful-ok
  EXPECT job-state
  DISPLAY job-state
}
TEST
  job_state() {
    local out
    out=$(ipptool -c -T 10 -d "job_id=${job##*-}" "ipp://$server/printers/inkband" "$work/job-state.test" \
          2>/dev/null) || return 1
    sed -n '2s/^\([a-z-]*\)$/\1/p' <<< "$out" | grep .  # CSV: the attribute's name, then its value
  }
  failed_job() {
    grep -E 'E \[|rastertoinkband' "$D/error_log" | tail -20 >&2
    fail "$@"
  }
  deadline=$((SECONDS + 150))
  state= unanswered=0
  while :; do
    if answer=$(job_state); then
      state=$answer
      case $state in
        completed) break ;;
        canceled|aborted) failed_job "job $job was $state" ;;
      esac
    else
      unanswered=$((unanswered + 1))
    fi
    [ $SECONDS -lt $deadline ] \
      || failed_job "job $job not completed within 150 s (last state: ${state:-none}; $unanswered queries unanswered)"
    sleep 0.2
  done
  [ -s "$D/out/job.prn" ] || fail "the queue wrote nothing"
  decode_json "$D/out/job.prn"
  "$PLANE_CHECK" "$D/out/job.prn" - 2 "${json_args[@]}"
  stop_private_cupsd
  ;;
*) fail "unknown mode" ;;
esac
echo "chain_test $mode: ok"
