#!/usr/bin/env bash
# The gateway reads five Sends whole and drops their connections without an answer. Each of
# those may have reached a phone: it is archived as "outcome unknown" and never sent again; the
# rest are sent once.
set -uo pipefail
# Calls of 20 ms, so that the campaign is still under way when the fault comes.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 20}
. "$(dirname "$0")/lib.sh"
fault_begin gateway_no_answer
host_start
wait_campaign_under_way
sim_fault "mode=drop&op=Send&count=5"
say "the next five Sends dropped at $(archived) archived segments"
host_wait
dropped=$(sim_stats | grep -o '"drop":[0-9]*' | cut -d: -f2)
unknown=$(q "SELECT count(*) FROM fault_sent WHERE c_casue LIKE 'outcome unknown%'")
sent_pairs=$(sim_total distinctSendPairs)
send_calls=$(sim_total sendCalls)
[ "${dropped:-0}" = 5 ] || fail_because "${dropped:-0} Sends dropped, not 5"
[ "$unknown" = 5 ] || fail_because "$unknown segments archived as outcome unknown, not 5"
[ "$sent_pairs" = "$send_calls" ] || fail_because "$((send_calls - sent_pairs)) Sends repeated"
FAULT_NO_REJECTED=1 fault_end "$unknown in doubt, none sent again"
