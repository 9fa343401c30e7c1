# private_cupsd.sh -- sourced by the end-to-end tests: a CUPS scheduler of
# the test's own, on a free loopback port, with every folder below one work
# folder, so tests never touch the machine's CUPS.
#
#   start_private_cupsd WORK [SERVERBIN]   starts it; sets server (HOST:PORT) and cupsd_pid
#   wait_for_cupsd OUT                     waits for a scheduler started otherwise (cupsd_pid, server)
#   stop_private_cupsd                     stops it (safe to call twice)
# SERVERBIN defaults to CUPS's own (cups-config --serverbin). The caller
# defines fail MESSAGE, and WORK must be readable by the scheduler's user.

free_loopback_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    (exec 3<> "/dev/tcp/127.0.0.1/$p") 2> /dev/null || { echo "$p"; return 0; }
  done
  return 1
}

start_private_cupsd() {
  local work=$1 serverbin=${2:-$(cups-config --serverbin)} port user=lp group=lp
  mkdir -p "$work"/{etc,spool,tmp,cache,state,log}
  chmod 777 "$work/tmp"
  port=$(free_loopback_port) || fail "no free loopback port for cupsd"
  [ "$(id -u)" = 0 ] || { user=$(id -un); group=$(id -gn); }
  cat > "$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
ServerBin $serverbin
RequestRoot $work/spool
TempDir $work/tmp
CacheDir $work/cache
StateDir $work/state
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
FileDevice Yes
User $user
Group $group
SystemGroup $(id -gn)
CONF
  cat > "$work/etc/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
LogLevel debug
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" > "$work/log/cupsd.out" 2>&1 &
  cupsd_pid=$!
  server=127.0.0.1:$port
  wait_for_cupsd "$work/log/cupsd.out"
}

# Waits for the scheduler cupsd_pid to answer on server; fails with its
# output (file OUT) when it exits first. Generous: a loaded two-core machine
# starts the scheduler slowly; the wait ends on its answer.
wait_for_cupsd() {
  local deadline=$((SECONDS + 60))
  until lpstat -h "$server" -r 2> /dev/null | grep -q 'is running'; do
    kill -0 "$cupsd_pid" 2> /dev/null || { cat "$1" >&2; fail "cupsd did not start"; }
    [ $SECONDS -lt $deadline ] || fail "cupsd did not answer within 60 s"
    sleep 0.2
  done
}

stop_private_cupsd() {
  if [ -n "${cupsd_pid:-}" ]; then
    kill "$cupsd_pid" 2> /dev/null || true
    wait "$cupsd_pid" 2> /dev/null || true
    cupsd_pid=
  fi
}
