#!/usr/bin/env bash
# The gateway goes away twice during one campaign: first it answers 429 with Retry-After for two
# seconds; then 503 with Retry-After for four seconds, then 500 for three, then it is killed
# (SIGKILL) and started again on its port three seconds later. Nothing delivered is nothing lost:
# no segment may be archived as rejected or in doubt, every one is accepted once, and the log
# holds one line when each outage began and one when it ended.
set -uo pipefail
# Calls of 50 ms, so that the campaign is still under way for the second outage.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 50}
. "$(dirname "$0")/lib.sh"
fault_begin gateway_away
host_start
wait_campaign_under_way 10
sim_fault "mode=429&retry-after=2"
say "gateway answering 429 at $(archived) archived segments"
sleep 2
sim_fault "mode=none"
wait_log_lines "Tavrel通道1网关恢复可用" 1 30 || say "the first outage did not end"
wait_archived $(($(archived) + FAULT_SEGMENTS / 10)) 90 ||
  say "few segments archived after the first outage"
sim_fault "mode=503&retry-after=1"
say "gateway answering 503 at $(archived) archived segments"
sleep 4
sim_fault "mode=500"
say "gateway answering 500 at $(archived) archived segments"
sleep 3
# Only probes are under way now: the workers wait. The kill ends them with the first instance.
sim_save_stats
sim_stop KILL
say "gateway killed at $(archived) archived segments"
sleep 3
# Back without the latency: with it the status worker's one call at a time, 50 ms each, would need
# 300 s for the 6,000 statuses, longer than the run is given.
FAULT_SIM_ARGS= sim_start || say "gateway did not come back"
say "gateway back on $FAULT_URL at $(archived) archived segments"
host_wait
away=$(log_lines "Tavrel通道1网关暂时不可用：")
back=$(log_lines "Tavrel通道1网关恢复可用 (the gateway was away for ")
[ "$away" = 2 ] || fail_because "$away lines of the gateway going away, not 2"
[ "$back" = 2 ] || fail_because "$back lines of the gateway coming back, not 2"
indoubt=$(q "SELECT count(*) FROM fault_sent WHERE c_spseq1 = ''")
[ "$indoubt" = 0 ] || fail_because "$indoubt segments archived without a reference"
FAULT_NO_REJECTED=1 fault_end "$away outages logged, $back returns"
