#!/usr/bin/env bash
# The database server stops answering (every process of it stopped with SIGSTOP: connections are
# still accepted, nothing answers). SIGTERM ends the host within its bound; a host started
# meanwhile gives up connecting within 10 s (exit 69); once the server answers again, the next
# run finishes the work.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
server_pids() {
  local main
  main=$(head -n 1 "$FAULT_WORK/pg/data/postmaster.pid")
  echo "$main" $(pgrep -P "$main")
}
fault_begin silent_database
host_start
wait_campaign_under_way
pids=$(server_pids)
kill -STOP $pids
trap 'kill -CONT $pids 2>/dev/null; fault_cleanup' EXIT
say "server stopped (SIGSTOP) at its $(echo $pids | wc -w) processes"
sleep 2
host_signal_and_time TERM 90
took=$FAULT_TOOK
say "SIGTERM: the host ended after ${took}s with $FAULT_HOST_RC"
start=$SECONDS
"$FAULT_BIN/smshost" --home "$FAULT_WORK/home" run --until-drained --timeout 60 \
  >"$FAULT_WORK/while-silent.out" 2>&1
silent_rc=$?
silent_took=$((SECONDS - start))
say "a host started meanwhile ended after ${silent_took}s with $silent_rc"
kill -CONT $pids
host_start
host_wait
note="stopped after ${took}s; a start meanwhile gave up after ${silent_took}s with $silent_rc"
{ [ "$took" != hung ] && [ "$took" -le 30 ] && [ "$silent_rc" = 69 ] && [ "$silent_took" -le 20 ]; } ||
  FAULT_HOST_RC="bounds:$took:$silent_rc:$silent_took"
fault_end "$note"
