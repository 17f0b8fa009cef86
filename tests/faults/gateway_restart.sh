#!/usr/bin/env bash
# The gateway simulator is killed (SIGKILL) and started again on the same port.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin gateway_restart
host_start
wait_campaign_under_way
# Calls that arrive from now on are held open until the kill, so the counters read next are the
# first run's final ones; the held calls die with it, as calls in flight at a crash do.
sim_fault "latency_ms=600000"
sleep 0.3
sim_save_stats
sim_stop KILL
say "gateway killed at $(archived) archived segments"
sleep 3
sim_start || { say "gateway did not come back"; }
say "gateway back on $FAULT_URL at $(archived) archived segments"
host_wait
# Every segment either run accepted has a record with its reference (gateway-only 0), so no queue
# row of an accepted segment can be handed out again: no repeat across the two runs either.
FAULT_NO_REJECTED=1 fault_end "counters of both gateway runs summed"
