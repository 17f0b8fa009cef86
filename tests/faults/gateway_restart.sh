#!/usr/bin/env bash
# The gateway simulator is killed (SIGKILL) and started again on the same port.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin gateway_restart
host_start
wait_workers_started 60 || say "not every worker started before the fault"
wait_archived $((FAULT_SEGMENTS / 5)) 90 || say "few segments archived before the fault"
sim_save_stats
sim_stop KILL
say "gateway killed at $(archived) archived segments"
sleep 3
sim_start || { say "gateway did not come back"; }
say "gateway back on $FAULT_URL at $(archived) archived segments"
host_wait
fault_end "counters of both gateway runs summed; a pair repeated across the restart is not seen by them"
