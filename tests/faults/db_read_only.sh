#!/usr/bin/env bash
# The database turns read-only for three seconds, then every worker's statement is cancelled
# (pg_cancel_backend) five times: both are transient, the workers retry and go on.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin db_read_only
host_start
wait_campaign_under_way
sql "ALTER SYSTEM SET default_transaction_read_only = on" && sql "SELECT pg_reload_conf()" >/dev/null
say "read-only at $(archived) archived segments"
sleep 3
sql "ALTER SYSTEM RESET default_transaction_read_only" && sql "SELECT pg_reload_conf()" >/dev/null
say "writable again at $(archived) archived segments"
for round in $(seq 1 5); do
  n=$(sql_retry "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity
                  WHERE application_name LIKE 'sptavrel %'")
  say "round $round: cancelled $n sessions"
  sleep 0.5
done
host_wait
fault_end "read-only 3 s, then statements cancelled"
