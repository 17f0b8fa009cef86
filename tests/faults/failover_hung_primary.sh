#!/usr/bin/env bash
# Failover from a primary that hangs (SIGSTOP) with synchronous replication and two hosts: once
# the hosts' calls ran into their time-out the standby is promoted, and sending resumes on it
# within connect_timeout plus a few seconds, although the first host of their connection string
# still takes connections and never answers (tests/faults/failover_lib.sh).
set -uo pipefail
. "$(dirname "$0")/failover_lib.sh"
failover_scenario failover_hung_primary sync 2 hang
