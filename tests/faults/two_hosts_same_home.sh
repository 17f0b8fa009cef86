#!/usr/bin/env bash
# A second smshost is started by hand on the home of one that runs as a service. The second is
# refused before it sends anything (its workers find their journals locked) and ends with 1; the
# first sends every message once and ends with 0.
set -uo pipefail
# Calls take a while, so the first host is still at work when the second comes.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 10}
. "$(dirname "$0")/lib.sh"
fault_begin two_hosts_same_home
host_start
wait_workers_started 60 || say "not every worker started before the second host"
"$FAULT_BIN/smshost" --home "$FAULT_WORK/home" run --until-drained --timeout 60 \
  >"$FAULT_WORK/second.out" 2>&1
second_rc=$?
say "second host ended with $second_rc: $(grep -m1 -o 'in use by another writer[^;]*' "$FAULT_WORK/second.out")"
host_wait
note="second host exit $second_rc"
[ "$second_rc" = 1 ] && grep -q "cannot use its journal, so it sends nothing" "$FAULT_WORK/second.out" ||
  { note="$note, not refused as expected"; FAULT_HOST_RC="second:$second_rc"; }
fault_end "$note"
