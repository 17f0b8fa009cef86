#!/usr/bin/env bash
# The PostgreSQL server restarts while the workers send and collect status.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin pg_restart
host_start
wait_workers_started 60 || say "not every worker started before the fault"
wait_archived $((FAULT_SEGMENTS / 5)) 90 || say "few segments archived before the fault"
say "restarting the server at $(archived) archived segments"
"$FAULT_REPO/scripts/pg-tmp" restart "$FAULT_WORK/pg" >/dev/null 2>&1 || say "restart failed"
say "server back at $(archived) archived segments"
host_wait
fault_end
