#!/usr/bin/env bash
# A 100,000-character message (some 1,500 segments) and SIGTERM while it is under way: the stop is
# honoured between two segments, within a gateway call, and the next run goes on from the first
# segment without a record.
set -uo pipefail
FAULT_MESSAGES=${FAULT_MESSAGES:-300}
# Calls take a while, so the stop meets the long message under way.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 5}
. "$(dirname "$0")/lib.sh"
fault_begin sigterm_long_text
long=$(sql "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, l_carrier)
            VALUES (44, 1, '13999999999', 'long ' || repeat('y', 100000), 0) RETURNING l_serialno")
sql "INSERT INTO fault_enqueued VALUES ($long, 0)"
host_start
wait_workers_started 60 || say "not every worker started before the stop"
until [ "$(q "SELECT count(*) FROM tsms_sent WHERE l_serialno = $long")" -ge 200 ]; do
  kill -0 "$FAULT_HOST_PID" 2>/dev/null || break
  sleep 0.2
done
host_signal_and_time TERM 60
took=$FAULT_TOOK
at=$(q "SELECT count(*) FROM tsms_sent WHERE l_serialno = $long")
say "SIGTERM at segment $at of the long message: the host ended after ${took}s"
host_start
host_wait
note="stopped after ${took}s at segment $at of the long message"
{ [ "$took" != hung ] && [ "$took" -le 20 ]; } || FAULT_HOST_RC="slow:$took"
fault_end "$note"
