# A failover under load: a primary and a streaming standby (pg_basebackup -R), one or two hosts
# (each with its own home, state folder and SPTAVREL_CLIENT_IP) on one shared pipe whose
# connection string names both servers with target_session_attrs=read-write, the primary lost
# while the hosts send, the standby promoted, the hosts finishing on it. What the gateway
# accepted per distinct segment is then counted against the archive on the new primary.
#
#   failover_scenario NAME async|sync HOSTS stop|hang
# stop: the standby's WAL receiver is paused (SIGSTOP) so that it lags, then the primary is
#   stopped at once (pg_ctl stop -m immediate) and the standby promoted.
# hang: every process of the primary is stopped (SIGSTOP: connections are taken, nothing answers);
#   the standby is promoted once the hosts' calls have run into their time-out, and sending must
#   resume on it within connect_timeout plus FAULT_RESUME_SLACK seconds.
# FAULT_MAX_REPEATS (default 0): segments the gateway may accept twice. A lagging asynchronous
# standby loses archive rows the primary acknowledged; until the hosts reconcile their journals
# with the archive after a reconnection those segments are sent again.
# FAULT_CONNECT_TIMEOUT (5) and FAULT_CALL_TIMEOUT_MS (10000): the hosts' connect_timeout and
# SPTAVREL_DB_TIMEOUT_MS.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

FAULT_MAX_REPEATS=${FAULT_MAX_REPEATS:-0}
FAULT_CONNECT_TIMEOUT=${FAULT_CONNECT_TIMEOUT:-5}
FAULT_CALL_TIMEOUT_MS=${FAULT_CALL_TIMEOUT_MS:-10000}
FAULT_RESUME_SLACK=${FAULT_RESUME_SLACK:-5}

failover_cleanup() {
  [ -n "${FAILOVER_FROZEN:-}" ] && kill -CONT $FAILOVER_FROZEN 2>/dev/null
  [ -n "${FAILOVER_SECOND_PID:-}" ] && kill -TERM "$FAILOVER_SECOND_PID" 2>/dev/null &&
    wait "$FAILOVER_SECOND_PID" 2>/dev/null
  [ -d "${FAULT_WORK:-/nonexistent}/sb/data" ] &&
    "$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/sb" >/dev/null 2>&1
  fault_cleanup
}

# Every process of the server in DIR: its postmaster and the postmaster's children.
server_pids() {
  local main
  main=$(head -n 1 "$1/data/postmaster.pid")
  echo "$main" $(ps -o pid= --ppid "$main")
}

# The port of a conninfo "host=... port=N ...".
port_of() { sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$1"; }

# Seconds (with tenths) since the epoch.
now() { date +%s.%N | cut -c1-12; }

second_host_start() {
  SPTAVREL_CLIENT_IP=10.0.0.2 "$FAULT_BIN/smshost" --home "$FAULT_WORK/home2" run \
    --until-drained --timeout "$FAULT_HOST_TIMEOUT" >"$FAULT_WORK/host2.out" 2>&1 &
  FAILOVER_SECOND_PID=$!
}

# Waits until the archive (of the server `sql` reaches) grows past `n` rows; prints the seconds it
# took, or "never" after `limit` seconds.
wait_archive_past() {
  local n=$1 limit=$2 start
  start=$(now)
  while awk -v a="$(now)" -v b="$start" -v l="$limit" 'BEGIN { exit !(a - b < l) }'; do
    if [ "$(sql "SELECT count(*) FROM fault_sent" 2>/dev/null || echo 0)" -gt "$n" ]; then
      awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.1f\n", a - b }'
      return 0
    fi
    sleep 0.1
  done
  echo never
  return 1
}

failover_scenario() {
  local name=$1 replication=$2 hosts=$3 fault=$4
  fault_begin "$name"
  trap failover_cleanup EXIT
  local primary=$FAULT_WORK/pg standby=$FAULT_WORK/sb exports
  exports=$("$FAULT_REPO/scripts/pg-tmp" standby "$primary" "$standby" 2>>"$FAULT_WORK/pg-start.log") ||
    { say "no standby: $(tail -n 3 "$FAULT_WORK/pg-start.log")"; exit 1; }
  eval "$exports"
  local primary_pg=$SPTAVREL_PG standby_pg=$SPTAVREL_STANDBY_PG
  if [ "$replication" = sync ]; then
    sql "ALTER SYSTEM SET synchronous_standby_names = '*'"
    sql "SELECT pg_reload_conf()" >/dev/null
  fi
  local state=
  for _ in $(seq 1 100); do
    state=$(sql "SELECT sync_state FROM pg_stat_replication WHERE state = 'streaming'")
    [ "$state" = "$replication" ] && break
    sleep 0.1
  done
  [ "$state" = "$replication" ] || { say "standby not streaming $replication: '$state'"; exit 1; }

  # The hosts reach whichever server takes writes.
  local multi="host=$primary,$standby port=$(port_of "$primary_pg"),$(port_of "$standby_pg")"
  multi="$multi dbname=sptavrel user=postgres target_session_attrs=read-write"
  multi="$multi connect_timeout=$FAULT_CONNECT_TIMEOUT"
  SPTAVREL_PG=$multi write_home "$FAULT_WORK/home"
  [ "$hosts" -ge 2 ] && SPTAVREL_PG=$multi write_home "$FAULT_WORK/home2"
  export SPTAVREL_DB_TIMEOUT_MS=$FAULT_CALL_TIMEOUT_MS
  export SPTAVREL_CLIENT_IP=10.0.0.1
  host_start
  [ "$hosts" -ge 2 ] && second_host_start
  wait_campaign_under_way

  local receiver= lost_before=0 promote_after=0
  if [ "$fault" = stop ]; then
    receiver=$(SPTAVREL_PG=$standby_pg sql "SELECT pid FROM pg_stat_wal_receiver")
    [ -n "$receiver" ] || { say "no WAL receiver on the standby"; exit 1; }
    kill -STOP "$receiver"
    FAILOVER_FROZEN=$receiver
    say "standby's WAL receiver paused (pid $receiver, $replication replication)"
    # Asynchronous commits go on without the standby; synchronous ones wait for it.
    if [ "$replication" = async ]; then
      wait_archived $((FAULT_SEGMENTS * 3 / 5)) 90 || say "few segments archived while it lagged"
    else
      sleep 3
    fi
    lost_before=$(archived)
    "$FAULT_REPO/scripts/pg-tmp" crash "$primary" >/dev/null 2>&1
    # Killed, not resumed: what the dead primary had left in the receiver's socket must not reach
    # the standby after all (the startup process starts another receiver).
    kill -KILL "$receiver"
    FAILOVER_FROZEN=
    say "primary stopped at once with $lost_before segments archived"
  else
    FAILOVER_FROZEN=$(server_pids "$primary")
    kill -STOP $FAILOVER_FROZEN
    lost_before=$(SPTAVREL_PG=$standby_pg archived)
    promote_after=$((FAULT_CALL_TIMEOUT_MS / 1000 + 1))
    say "primary stopped (SIGSTOP, $(echo $FAILOVER_FROZEN | wc -w) processes); promoting in" \
        "${promote_after}s, after the hosts' calls ran into their time-out"
    sleep "$promote_after"
  fi

  SPTAVREL_PG=$standby_pg
  local on_standby
  on_standby=$(archived)
  "$FAULT_REPO/scripts/pg-tmp" promote "$standby" >/dev/null 2>&1 || { say "promote failed"; exit 1; }
  say "standby promoted with $on_standby segments archived"
  local resumed
  resumed=$(wait_archive_past "$on_standby" 120)
  say "sending resumed on the promoted standby after ${resumed}s"

  host_wait
  local second_rc=-
  if [ "$hosts" -ge 2 ]; then
    wait "$FAILOVER_SECOND_PID"
    second_rc=$?
    FAILOVER_SECOND_PID=
    [ "$second_rc" = 0 ] || FAULT_HOST_RC="second:$second_rc"
  fi
  if [ "$fault" = hang ]; then
    kill -KILL $FAILOVER_FROZEN 2>/dev/null
    FAILOVER_FROZEN=
    if [ "$resumed" = never ] ||
       awk -v r="$resumed" -v l=$((FAULT_CONNECT_TIMEOUT + FAULT_RESUME_SLACK)) \
           'BEGIN { exit !(r > l) }'; then
      FAULT_HOST_RC="resume:$resumed"
    fi
  fi
  local repeats
  repeats=$(sim_total repeatedPairs)
  say "the gateway accepted $repeats segments a second time (at most $FAULT_MAX_REPEATS expected)"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$replication" "$hosts" "$fault" \
    "$((lost_before - on_standby))" "$repeats" "$resumed" >>"${FAULT_FAILOVER_RESULTS:-/dev/null}"
  fault_end "$replication, $hosts host(s), $fault; archived $lost_before before the fault, $on_standby on the standby; $repeats repeated (at most $FAULT_MAX_REPEATS); resumed after the promote: ${resumed}s; second host exit $second_rc"
}
