#!/usr/bin/env bash
# The PostgreSQL server restarts while the workers send and collect status.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin pg_restart
host_start
wait_campaign_under_way
say "restarting the server at $(archived) archived segments"
"$FAULT_REPO/scripts/pg-tmp" restart "$FAULT_WORK/pg" >/dev/null 2>&1 || say "restart failed"
say "server back at $(archived) archived segments"
host_wait
fault_end
