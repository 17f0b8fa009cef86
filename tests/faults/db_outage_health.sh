#!/usr/bin/env bash
# The database goes away for some seconds while the host runs as a service: /healthz answers 503
# naming the database, the reconnection counter grows all through the outage (every attempt
# counts, not only the one that succeeds), and once the server is back the check passes again;
# nothing is lost or sent twice.
set -uo pipefail
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 10}
. "$(dirname "$0")/lib.sh"
fault_begin db_outage_health
sed -i 's/^\[Host\]$/[Host]\nMetrics=127.0.0.1:0/' "$FAULT_WORK/home/smshost.ini"
"$FAULT_BIN/smshost" --home "$FAULT_WORK/home" run >>"$FAULT_WORK/host.out" 2>&1 &
FAULT_HOST_PID=$!
FAULT_STARTED=$(date +%s)
wait_workers_started 60 || say "not every worker started before the fault"
base=$(grep -m1 -o 'metrics on http://127.0.0.1:[0-9]*' "$FAULT_WORK/host.out" | sed 's/metrics on //')
healthz() { curl -s -o "$FAULT_WORK/healthz.body" -w '%{http_code}' --max-time 5 "$base/healthz"; }
reconnections() {
  curl -s --max-time 5 "$base/metrics" |
    awk '/^sptavrel_database_reconnections_total\{pipe="1"\}/ {print $2}'
}
# Waits until /healthz answers `code` (at most `limit` seconds).
wait_health() {
  local code=$1 limit=$2 start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    [ "$(healthz)" = "$code" ] && return 0
    sleep 0.2
  done
  return 1
}
problems=
wait_health 200 30 || problems="$problems not healthy before the fault ($(cat "$FAULT_WORK/healthz.body"));"
wait_archived $((FAULT_SEGMENTS / 5)) 90 || say "few segments archived before the fault"
before=$(reconnections)
"$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/pg" >/dev/null 2>&1
wait_health 503 20 || problems="$problems /healthz stayed $(healthz) during the outage;"
grep -q "the database has been away for" "$FAULT_WORK/healthz.body" ||
  problems="$problems the 503 does not name the database: $(tr '\n' '|' <"$FAULT_WORK/healthz.body");"
first=$(reconnections)
sleep 4
second=$(reconnections)
say "reconnection attempts before the outage $before, during it: $first, 4 s later $second"
[ "${second:-0}" -gt "${first:-0}" ] || problems="$problems the reconnections did not grow ($first, $second);"
eval "$("$FAULT_REPO/scripts/pg-tmp" start "$FAULT_WORK/pg" 2>/dev/null)"
wait_health 200 60 || problems="$problems not healthy 60 s after the server was back ($(cat "$FAULT_WORK/healthz.body"));"
wait_archived "$FAULT_SEGMENTS" 120 || say "not every segment archived after the fault"
for _ in $(seq 1 300); do
  [ "$(q "SELECT count(*) FROM fault_sent WHERE c_sprptcode = '-99999-'")" = 0 ] && break
  sleep 0.2
done
host_stop
note="reconnections $first then $second during the outage"
[ -z "$problems" ] || { note="$note;$problems"; FAULT_HOST_RC="health:$FAULT_HOST_RC"; }
fault_end "$note"
