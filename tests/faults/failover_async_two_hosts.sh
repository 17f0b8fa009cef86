#!/usr/bin/env bash
# Failover with asynchronous replication and two hosts sharing the pipe: the standby lags (its WAL receiver
# paused), the primary is stopped at once, the standby promoted (tests/faults/failover_lib.sh).
set -uo pipefail
. "$(dirname "$0")/failover_lib.sh"
failover_scenario failover_async_two_hosts async 2 stop
