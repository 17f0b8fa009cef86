#!/usr/bin/env bash
# Failover with synchronous replication and one host: the standby lags (its WAL receiver
# paused), the primary is stopped at once, the standby promoted (tests/faults/failover_lib.sh).
set -uo pipefail
. "$(dirname "$0")/failover_lib.sh"
failover_scenario failover_sync_one_host sync 1 stop
