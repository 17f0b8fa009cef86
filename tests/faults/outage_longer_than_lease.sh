#!/usr/bin/env bash
# The database is away for longer than the send lease while the gateway stays up (a short lease
# and time-out for the test: TAVREL_TIMEOUT_MS 2000 raises SendLeaseSeconds 5 to 60). No worker
# sends a row whose lease may have run out, and none sends a segment another one has sent but not
# yet archived.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
export TAVREL_TIMEOUT_MS=2000
fault_begin outage_longer_than_lease
sql "UPDATE tsms_parameter SET c_value = '5' WHERE c_item = 'SendLeaseSeconds'"
host_start
wait_campaign_under_way
"$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/pg" >/dev/null 2>&1
say "server down for 70 s"
sleep 70
"$FAULT_REPO/scripts/pg-tmp" start "$FAULT_WORK/pg" >/dev/null 2>&1 || say "start failed"
say "server back at $(archived) archived segments"
host_wait
note="lease raise not logged"
grep -q "SendLeaseSeconds 5 is raised to 60" "$FAULT_WORK/home/log/SmsService.log" &&
  note="lease raised to 60 s"
fault_end "$note"
