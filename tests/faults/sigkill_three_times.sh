#!/usr/bin/env bash
# The host is killed with SIGKILL three times during one run of three-segment messages (as
# systemd does after TimeoutStopSec) and started again at once each time. Calls in flight at a
# kill are archived as failed ("outcome unknown"), never sent again; every other segment is sent
# once, and no message is left half sent.
set -uo pipefail
FAULT_LENGTHS=${FAULT_LENGTHS:-130}
# Calls take a while, so that kills meet some of them in flight.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 20}
. "$(dirname "$0")/lib.sh"
fault_begin sigkill_three_times
host_start
wait_workers_started 60 || say "not every worker started before the first kill"
for round in 1 2 3; do
  wait_archived $((FAULT_SEGMENTS * round / 5)) 120 || say "few segments archived before kill $round"
  host_kill
  say "kill $round at $(archived) archived segments; starting again"
  host_start
done
host_wait
fault_end "three SIGKILLs"
