#!/usr/bin/env bash
# The gateway answers slowly (2 s per call) for a while, then with HTTP 500 for a while.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin gateway_slow_500
host_start
wait_campaign_under_way
sim_fault "latency_ms=2000"
say "gateway slow (2 s) at $(archived) archived segments"
sleep 10
sim_fault "latency_ms=0&mode=http500"
say "gateway answering HTTP 500 at $(archived) archived segments"
sleep 5
sim_fault "mode=none"
say "gateway healthy again at $(archived) archived segments"
host_wait
FAULT_NO_REJECTED=1 fault_end
