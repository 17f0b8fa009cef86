#!/usr/bin/env bash
# SIGTERM while the database is down: the host stops within its bound (a reply it could not
# archive stays in its journal), and the next run, with the database back, archives it from the
# journal instead of sending it again.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin stop_during_outage
host_start
wait_campaign_under_way
"$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/pg" >/dev/null 2>&1
sleep 2
host_signal_and_time TERM 60
took=$FAULT_TOOK
say "SIGTERM during the outage: the host ended after ${took}s with $FAULT_HOST_RC"
first_rc=$FAULT_HOST_RC
eval "$("$FAULT_REPO/scripts/pg-tmp" start "$FAULT_WORK/pg" 2>/dev/null)"
host_start
host_wait
note="stopped after ${took}s (exit $first_rc)"
{ [ "$took" != hung ] && [ "$took" -le 40 ]; } || FAULT_HOST_RC="slow:$took"
fault_end "$note"
