#!/usr/bin/env bash
# The state folder is removed while the host sends, and a second host is started on the same home
# at once: it makes a new state folder and a new installation id (said in one line, with the
# first host's holders), and so cannot meet the first host's journals. The first host stops within
# a second of the removal (its workers commit their open windows and end) and ends with 1; the
# second sends only what the first never touched, once the first host's leases ran out (a short
# lease for the test: TAVREL_TIMEOUT_MS 2000 raises SendLeaseSeconds 5 to 60). It is then killed
# and started again: nothing is sent twice.
set -uo pipefail
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 10}
. "$(dirname "$0")/lib.sh"
export TAVREL_TIMEOUT_MS=2000
fault_begin state_folder_removed
sql "UPDATE tsms_parameter SET c_value = '5' WHERE c_item = 'SendLeaseSeconds'"
host_start
wait_campaign_under_way
first=$FAULT_HOST_PID
old_instance=$(cat "$FAULT_WORK/home/state/instance")
rm -rf "$FAULT_WORK/home/state"
removed_at=$SECONDS
host_start
say "state folder removed at $(archived) archived segments; second host started"
while kill -0 "$first" 2>/dev/null && [ $((SECONDS - removed_at)) -lt 30 ]; do sleep 0.2; done
kill -0 "$first" 2>/dev/null && { kill -KILL "$first"; say "the first host did not stop"; }
wait "$first"
first_rc=$?
took=$((SECONDS - removed_at))
say "the first host ended with $first_rc after ${took}s"
wait_archived $((FAULT_SEGMENTS * 3 / 5)) 120 || say "few segments archived by the second host"
host_kill
say "second host killed at $(archived) archived segments"
host_start
host_wait
note="first host exit $first_rc after ${took}s"
stopped=$(grep -c "短信发送线程[0-9]* stops sending: the state folder $FAULT_WORK/home/state" \
            "$FAULT_WORK/home/log/SmsService.log")
told=$(grep -c "this start made a new installation id .* while the database holds holders of this computer's address .*$old_instance" \
         "$FAULT_WORK/home/log/SmsService.log")
note="$note; $stopped workers told why they stopped; new identity told $told times"
{ [ "$first_rc" = 1 ] && [ "$took" -le 10 ] && [ "$stopped" -ge 1 ] && [ "$told" = 1 ]; } ||
  FAULT_FAIL_REASON="the first host did not stop as it should, or the new identity was not told"
fault_end "$note"
