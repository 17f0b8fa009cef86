#!/usr/bin/env bash
# Every backend connection is terminated every second for ten seconds.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin backends_terminated
host_start
wait_campaign_under_way
for round in $(seq 1 10); do
  n=$(sql_retry "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity
                  WHERE datname = current_database() AND pid <> pg_backend_pid()")
  say "round $round: terminated $n connections at $(archived) archived segments"
  sleep 1
done
host_wait
fault_end
