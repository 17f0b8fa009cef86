#!/usr/bin/env bash
# The server restarts while the status worker collects: it reconnects and writes each status
# again, with a handful of lines instead of one per row.
set -uo pipefail
FAULT_SIM_ARGS="--status-delay-ms 2000"
. "$(dirname "$0")/lib.sh"
fault_begin status_restart
host_start
wait_workers_started 60 || say "not every worker started before the fault"
wait_archived "$FAULT_SEGMENTS" 120 || say "not every segment archived before the fault"
say "restarting the server with $(q "SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'") statuses waiting"
"$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/pg" >/dev/null 2>&1
sleep 6
"$FAULT_REPO/scripts/pg-tmp" start "$FAULT_WORK/pg" >/dev/null 2>&1 || say "restart failed"
host_wait
lines=$(grep -c "状态线程更新短信已发表的c_spstatus出错" "$FAULT_WORK/home/log/SmsService.log")
note="$lines status write error lines for a 6 s outage"
[ "$lines" -le 10 ] || FAULT_HOST_RC="lines:$lines"
fault_end "$note"
