#!/usr/bin/env bash
# Every backend connection is terminated every second for ten seconds.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin backends_terminated
host_start
wait_workers_started 60 || say "not every worker started before the fault"
wait_archived $((FAULT_SEGMENTS / 5)) 90 || say "few segments archived before the fault"
for round in $(seq 1 10); do
  n=$(sql_retry "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity
                  WHERE datname = current_database() AND pid <> pg_backend_pid()")
  say "round $round: terminated $n connections at $(archived) archived segments"
  sleep 1
done
host_wait
fault_end
