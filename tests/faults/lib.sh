# Shared verbs of the fault scenarios: a private PostgreSQL server, the gateway simulator, a host
# home, a queue of messages, smshost in the background, and the checks after it ended.
# Sourced by each scenario; every scenario calls fault_begin NAME first and fault_end last.

FAULT_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
FAULT_BIN=${FAULT_BIN:-$FAULT_REPO/build/bin}
FAULT_MESSAGES=${FAULT_MESSAGES:-3000}
FAULT_WORKERS=${FAULT_WORKERS:-4}
FAULT_HOST_TIMEOUT=${FAULT_HOST_TIMEOUT:-240}
FAULT_RESULTS=${FAULT_RESULTS:-/dev/null}
# Lengths of the texts (after the prefix), cycled over the messages: 1, 2 and 3 segments.
FAULT_LENGTHS=${FAULT_LENGTHS:-20,80,130}
FAULT_EXPECT_RC=${FAULT_EXPECT_RC:-0}
# Each gateway call takes a few milliseconds, as over a network, so that a worker cannot finish
# the whole queue before the fault meets it.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 5}
FAULT_USER=faultuser
FAULT_PASSWORD=faultpass

say() { printf '[%s] %s: %s\n' "$(date +%T)" "$FAULT_NAME" "$*"; }

psql_bin() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  echo "${d:-/usr/bin}/psql"
}
FAULT_PSQL=$(psql_bin)
sql() { PGOPTIONS="-c client_min_messages=warning" "$FAULT_PSQL" "$SPTAVREL_PG" -X -q -tA \
          -v ON_ERROR_STOP=1 -c "$1"; }
# The same, retried while the server is away (a restart in progress).
sql_retry() {
  local i
  for i in $(seq 1 100); do sql "$1" 2>/dev/null && return 0; sleep 0.2; done
  sql "$1"
}

fault_cleanup() {
  [ -n "${FAULT_HOST_PID:-}" ] && kill -TERM "$FAULT_HOST_PID" 2>/dev/null && wait "$FAULT_HOST_PID" 2>/dev/null
  [ -n "${FAULT_SIM_PID:-}" ] && kill -TERM "$FAULT_SIM_PID" 2>/dev/null && wait "$FAULT_SIM_PID" 2>/dev/null
  [ -n "${FAULT_WORK:-}" ] && "$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/pg" >/dev/null 2>&1
  FAULT_HOST_PID= FAULT_SIM_PID=
  if [ -n "${FAULT_WORK:-}" ] && [ -z "${FAULT_KEEP:-}" ]; then rm -rf "$FAULT_WORK"; fi
}

# Starts the simulator on $FAULT_SIM_PORT (0: a free port) and sets FAULT_URL and FAULT_SIM_PORT.
sim_start() {
  local out=$FAULT_WORK/sim.$RANDOM.out line=
  "$FAULT_BIN/tavrel-gateway" --listen "127.0.0.1:${FAULT_SIM_PORT:-0}" \
    --account "$FAULT_USER:$FAULT_PASSWORD:${FAULT_BALANCE:-100000000}" --status-delay-ms 100 \
    --fail-status-every 10 $FAULT_SIM_ARGS "$@" >"$out" 2>&1 &
  FAULT_SIM_PID=$!
  for _ in $(seq 1 100); do
    line=$(head -n 1 "$out" 2>/dev/null)
    [ -n "$line" ] && break
    sleep 0.1
  done
  case $line in
    "listening on "*) FAULT_URL=${line#listening on } ;;
    *) say "simulator did not start: $(cat "$out")"; return 1 ;;
  esac
  FAULT_SIM_PORT=${FAULT_URL##*:}
  FAULT_SIM_PORT=${FAULT_SIM_PORT%%/*}
}

sim_stats() { curl -s --max-time 5 "$FAULT_URL/_stats"; }
# Keeps the simulator's counters of an instance that is about to go.
sim_save_stats() { sim_stats >>"$FAULT_WORK/sim_stats.jsonl" && echo >>"$FAULT_WORK/sim_stats.jsonl"; }
sim_fault() { curl -s --max-time 5 -X POST "$FAULT_URL/_fault" --data "$1" >/dev/null; }
sim_stop() {
  kill -"${1:-TERM}" "$FAULT_SIM_PID" 2>/dev/null
  wait "$FAULT_SIM_PID" 2>/dev/null
  FAULT_SIM_PID=
}

write_home() {
  local home=${1:-$FAULT_WORK/home}
  mkdir -p "$home/log"
  cat >"$home/smshost.ini" <<INI
[Database]
ConnectionString=$SPTAVREL_PG
[Log]
Folder=$home/log
Daily=1
FixedName=1
[Host]
LoginName=${FAULT_LOGIN:-faults}
UplinkSelector=0
[Content]
SegmentLength=70
ExactCut=0
Numbering=1
NumberingPattern=(m/n)
INI
  write_tavrel_ini "$home/Tavrel.ini" "$FAULT_WORKERS"
}

# A Tavrel.ini with one pipe (number 1) that sends to every carrier with `workers` workers and is
# served by the status worker.
write_tavrel_ini() {
  cat >"$1.tmp" <<INI
[PipeSet1]
PipeNo=1
PipeName=Faults
DownWebAddresss=$FAULT_URL
ProcessFail=0
UseSendThread=1
UseReceiveThread=0
UseStatusThread=1
SendThreadCnt=$2
UseLong=${FAULT_USE_LONG:-0}
SendMobile=1
SendUnicom=1
SendTelecom=1
FetchMaxCnt=${FAULT_FETCH:-100}
FetchPauseSecond=0
StatusPauseMinute=0
InDay=7
UserName=$FAULT_USER
Password=$FAULT_PASSWORD
INI
  mv "$1.tmp" "$1"
}

# Messages of one, two and three segments (no break characters, so the cuts fall at the window),
# each text and number unique, so that a pair the gateway sees twice is a real repeat.
enqueue_messages() {
  sql "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, c_priority, c_addadvert,
                              l_carrier)
       SELECT 44, 1, '138' || lpad(i::text, 8, '0'),
              'fault message ' || lpad(i::text, 6, '0') || ' ' ||
                repeat('x', (ARRAY[$FAULT_LENGTHS])[i % cardinality(ARRAY[$FAULT_LENGTHS]) + 1]),
              '0', '0', 0
         FROM generate_series(1, $FAULT_MESSAGES) AS i"
  sql "CREATE TABLE fault_enqueued AS
       SELECT l_serialno, CASE WHEN ${FAULT_LONG_MODE:-false} OR length(c_content) <= 70 THEN 1
                               ELSE ceil(length(c_content) / 65.0)::int END AS segments
         FROM tsms_send"
  # The archive rows of the scenario's messages, apart from any a scenario seeds.
  sql "CREATE VIEW fault_sent AS SELECT t.* FROM tsms_sent t
        WHERE t.l_serialno IN (SELECT l_serialno FROM fault_enqueued)"
  FAULT_SEGMENTS=$(sql "SELECT sum(segments) FROM fault_enqueued")
}

fault_begin() {
  FAULT_NAME=$1
  FAULT_WORK=$(mktemp -d "/tmp/sptf-$1.XXXX")
  chmod 755 "$FAULT_WORK"  # the server runs as postgres when started as root
  trap fault_cleanup EXIT
  trap 'exit 130' INT TERM
  export SPTAVREL_KEYFILE=$FAULT_WORK/machine.key
  local exports
  exports=$("$FAULT_REPO/scripts/pg-tmp" start "$FAULT_WORK/pg" 2>"$FAULT_WORK/pg-start.log") ||
    { say "no database server: $(tail -n 3 "$FAULT_WORK/pg-start.log")"; exit 1; }
  eval "$exports"
  FAULT_SIM_PORT=0
  sim_start || exit 1
  write_home
  enqueue_messages
  say "queued $FAULT_MESSAGES messages ($FAULT_SEGMENTS segments); gateway $FAULT_URL"
}

# FAULT_HOST_WRAP: words put before the program (e.g. "prlimit --nofile=1024 --").
host_start() {
  ${FAULT_HOST_WRAP:-} "$FAULT_BIN/smshost" --home "$FAULT_WORK/home" run --until-drained \
    --timeout "$FAULT_HOST_TIMEOUT" "$@" >>"$FAULT_WORK/host.out" 2>&1 &
  FAULT_HOST_PID=$!
  FAULT_STARTED=${FAULT_STARTED:-$(date +%s)}
}

# SIGKILL, as systemd does after TimeoutStopSec: no stop, no exit lines, calls cut off.
host_kill() {
  kill -KILL "$FAULT_HOST_PID" 2>/dev/null
  wait "$FAULT_HOST_PID" 2>/dev/null
  FAULT_HOST_PID=
}

# Signals the host and waits for it to end: FAULT_TOOK is how many seconds that took ("hung" past
# `limit`, when it is killed), FAULT_HOST_RC its exit code.
host_signal_and_time() {
  local sig=$1 limit=${2:-60} start=$SECONDS
  kill -"$sig" "$FAULT_HOST_PID" 2>/dev/null
  while kill -0 "$FAULT_HOST_PID" 2>/dev/null && [ $((SECONDS - start)) -lt "$limit" ]; do
    sleep 0.2
  done
  FAULT_TOOK=$((SECONDS - start))
  if kill -0 "$FAULT_HOST_PID" 2>/dev/null; then
    FAULT_TOOK=hung
    kill -KILL "$FAULT_HOST_PID" 2>/dev/null
  fi
  wait "$FAULT_HOST_PID" 2>/dev/null
  FAULT_HOST_RC=$?
  FAULT_HOST_PID=
}

archived() { sql_retry "SELECT count(*) FROM fault_sent"; }

# Waits until at least `n` segments are archived (at most `limit` seconds).
wait_archived() {
  local n=$1 limit=${2:-60} start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    [ "$(archived)" -ge "$n" ] && return 0
    kill -0 "$FAULT_HOST_PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Waits until every send worker and the status worker have started (at most `limit` seconds), so
# the fault meets them all.
wait_workers_started() {
  local limit=${1:-60} start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    grep -q "Tavrel短信通道1短信发送线程${FAULT_WORKERS}开始运行" "$FAULT_WORK/host.out" &&
      grep -q "Tavrel通道1状态线程开始运行" "$FAULT_WORK/host.out" && return 0
    kill -0 "$FAULT_HOST_PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Waits until every worker has started and a share of the segments (one in `divisor`, 5 unless
# given) is archived, so that the fault meets a campaign under way; says so when either takes
# longer than it should, and goes on.
wait_campaign_under_way() {
  local divisor=${1:-5}
  wait_workers_started 60 || say "not every worker started before the fault"
  wait_archived $((FAULT_SEGMENTS / divisor)) 90 || say "few segments archived before the fault"
}

# Waits for the host to end by itself, or stops it with SIGTERM after `limit` seconds.
host_wait() {
  local limit=${1:-$FAULT_HOST_TIMEOUT} start=$SECONDS
  while kill -0 "$FAULT_HOST_PID" 2>/dev/null && [ $((SECONDS - start)) -lt "$limit" ]; do
    sleep 0.5
  done
  if kill -0 "$FAULT_HOST_PID" 2>/dev/null; then
    say "host still running after ${limit}s: SIGTERM"
    kill -TERM "$FAULT_HOST_PID"
  fi
  wait "$FAULT_HOST_PID"
  FAULT_HOST_RC=$?
  FAULT_HOST_PID=
  FAULT_SECONDS=$(($(date +%s) - FAULT_STARTED))
}

host_stop() {
  kill -TERM "$FAULT_HOST_PID"
  host_wait 120
}

# Sum of a counter over every simulator instance of the run.
sim_total() {
  { cat "$FAULT_WORK/sim_stats.jsonl" 2>/dev/null; sim_stats; } |
    grep -o '"totals":{[^}]*}' | grep -o "\"$1\":[0-9]*" | cut -d: -f2 |
    awk '{s += $1} END {print s + 0}'
}

# Exit lines of every worker, in the log file and on the host's display.
exit_lines_missing() {
  local where=$1 missing=0 i
  for i in $(seq 1 "$FAULT_WORKERS"); do
    grep -q "Tavrel短信通道1发送线程${i}退出" "$where" 2>/dev/null || missing=$((missing + 1))
  done
  grep -q "Tavrel通道1状态线程退出" "$where" 2>/dev/null || missing=$((missing + 1))
  echo $missing
}

q() { sql_retry "$1"; }

# Lines of the host's log file that hold `text`.
log_lines() { grep -c -F -- "$1" "$FAULT_WORK/home/log/SmsService.log" 2>/dev/null || true; }
# Waits until the log holds `n` lines with `text` (at most `limit` seconds).
wait_log_lines() {
  local text=$1 n=$2 limit=${3:-60} start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    [ "$(log_lines "$text")" -ge "$n" ] && return 0
    kill -0 "$FAULT_HOST_PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# Adds `reason` to the scenario's failure reasons.
fail_because() { FAULT_FAIL_REASON="${FAULT_FAIL_REASON:+$FAULT_FAIL_REASON; }$1"; }

# The checks. Prints one summary line and appends it to $FAULT_RESULTS.
#  - no message lost, none left queued or partly archived (FAULT_ALLOW_LEFT=1: some may stay
#    queued, untouched, as in a run that was stopped on purpose);
#  - no segment the gateway accepted twice (the simulator's repeated mobile+content pairs; at most
#    FAULT_MAX_REPEATS where a scenario allows some), no archive row twice;
#  - every segment the gateway accepted has its record, except the calls that were in flight when
#    a host was killed: those are archived as failed ("outcome unknown"), so the gateway's count
#    may exceed the accepted records by at most their number, and FAULT_EXTRA_UNRECORDED more (the
#    segments of rows a scenario left stranded in doubt);
#  - FAULT_MAX_REPEATS (default 0): segments the gateway may accept twice;
#  - the host ended with FAULT_EXPECT_RC and wrote the exit lines of its workers;
#  - with FAULT_ALLOW_STRANDED=1, messages left stranded for the operator are neither left nor
#    partly archived, and their segments without a record may be gateway-only;
#  - with FAULT_NO_REJECTED=1, no segment archived as rejected; FAULT_FAIL_REASON, when a scenario
#    sets it, fails the scenario with that reason as its note.
fault_end() {
  local note=${1:-}
  local lost partial left stranded dup accepted rejected indoubt waiting delivered undeliv
  lost=$(q "SELECT count(*) FROM fault_enqueued e
             WHERE NOT EXISTS (SELECT 1 FROM fault_sent t WHERE t.l_serialno = e.l_serialno)
               AND NOT EXISTS (SELECT 1 FROM tsms_send s WHERE s.l_serialno = e.l_serialno)")
  # Partly archived: still queued with records, or records with a gap in their orders (a message
  # leaves the queue only with its last segment's record).
  partial=$(q "SELECT count(*) FROM (SELECT t.l_serialno FROM fault_sent t
                                      JOIN fault_enqueued e USING (l_serialno)
                                     GROUP BY t.l_serialno
                                    HAVING count(*) <> max(t.l_order)
                                        OR bool_or(EXISTS (SELECT 1 FROM tsms_send s
                                                            WHERE s.l_serialno = t.l_serialno))) p")
  left=$(q "SELECT count(*) FROM tsms_send")
  stranded=$(q "SELECT count(*) FROM tsms_send WHERE d_stranded IS NOT NULL")
  # Segments of stranded messages without a record: sent, their record refused (in the log).
  local unrecorded_stranded=0
  if [ -n "${FAULT_ALLOW_STRANDED:-}" ]; then
    unrecorded_stranded=$(q "SELECT coalesce(sum(e.segments), 0) - (SELECT count(*) FROM fault_sent t
                                JOIN tsms_send s USING (l_serialno) WHERE s.d_stranded IS NOT NULL)
                               FROM fault_enqueued e JOIN tsms_send s USING (l_serialno)
                              WHERE s.d_stranded IS NOT NULL")
    partial=$(q "SELECT count(*) FROM (SELECT t.l_serialno FROM fault_sent t
                                        JOIN fault_enqueued e USING (l_serialno)
                                       GROUP BY t.l_serialno
                                      HAVING count(*) <> max(t.l_order)
                                          OR bool_or(EXISTS (SELECT 1 FROM tsms_send s
                                                              WHERE s.l_serialno = t.l_serialno
                                                                AND s.d_stranded IS NULL))) p")
    left=$((left - stranded))
  fi
  dup=$(q "SELECT count(*) FROM (SELECT 1 FROM fault_sent GROUP BY l_serialno, l_order
                                   HAVING count(*) > 1) d")
  accepted=$(q "SELECT count(*) FROM fault_sent WHERE c_spseq1 <> ''")
  # Rejected: refused by the gateway or its call failed; in doubt (no answer) is counted apart.
  rejected=$(q "SELECT count(*) FROM fault_sent WHERE c_spseq1 = ''
                   AND c_casue NOT LIKE 'outcome unknown%'")
  indoubt=$(q "SELECT count(*) FROM fault_sent WHERE c_casue LIKE 'outcome unknown%'")
  waiting=$(q "SELECT count(*) FROM fault_sent WHERE c_sprptcode = '-99999-'")
  delivered=$(q "SELECT count(*) FROM fault_sent WHERE c_sprptcode = 'DELIVRD'")
  undeliv=$(q "SELECT count(*) FROM fault_sent WHERE c_sprptcode = 'UNDELIV'")
  local gw_segments gw_repeated gw_unrecorded
  gw_segments=$(sim_total segments)
  gw_repeated=$(sim_total repeatedPairs)
  # Accepted once per distinct segment: a repeat is counted apart (FAULT_MAX_REPEATS, 0 unless a
  # scenario expects some), the rest must have its record.
  gw_unrecorded=$((gw_segments - gw_repeated - accepted))
  local log_missing display_missing
  log_missing=$(exit_lines_missing "$FAULT_WORK/home/log/SmsService.log")
  display_missing=$(exit_lines_missing "$FAULT_WORK/host.out")
  local ordered=yes verdict=PASS
  { [ "$FAULT_HOST_RC" = "$FAULT_EXPECT_RC" ] && [ "$log_missing" = 0 ] &&
    [ "$display_missing" = 0 ]; } || ordered=no
  local queue_ok=yes
  if [ -z "${FAULT_ALLOW_LEFT:-}" ]; then
    { [ "$partial" = 0 ] && [ "$left" = 0 ]; } || queue_ok=no
  fi
  { [ "$lost" = 0 ] && [ "$gw_repeated" -le "${FAULT_MAX_REPEATS:-0}" ] && [ "$dup" = 0 ] &&
    [ $queue_ok = yes ] && [ "$gw_unrecorded" -ge 0 ] &&
    [ "$gw_unrecorded" -le $((indoubt + unrecorded_stranded + ${FAULT_EXTRA_UNRECORDED:-0})) ] &&
    [ $ordered = yes ]; } || verdict=FAIL
  [ -z "${FAULT_NO_REJECTED:-}" ] || [ "$rejected" = 0 ] || verdict=FAIL
  if [ -n "${FAULT_FAIL_REASON:-}" ]; then
    verdict=FAIL
    note="${FAULT_FAIL_REASON}${note:+; $note}"
  fi
  say "segments queued $FAULT_SEGMENTS; archived accepted $accepted, rejected $rejected" \
      "(in doubt $indoubt); status delivered $delivered, undelivered $undeliv, waiting $waiting"
  say "messages lost $lost, partly archived $partial, left queued $left (stranded $stranded)"
  say "repeated: gateway pairs $gw_repeated, archive rows $dup; gateway-only segments $gw_unrecorded"
  say "host exit $FAULT_HOST_RC (expected $FAULT_EXPECT_RC) after ${FAULT_SECONDS:-?}s; exit lines" \
      "missing: log $log_missing, display $display_missing; ended in order: $ordered => $verdict" \
      "${note:+($note)}"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$FAULT_NAME" \
    "$FAULT_SEGMENTS" "$accepted" "$rejected" "$indoubt" "$lost" "$partial" "$left" \
    "$gw_repeated" "$dup" "$gw_unrecorded" "$FAULT_HOST_RC" "$ordered" "$verdict" \
    "${note:--}" >>"$FAULT_RESULTS"
  if [ -n "${FAULT_KEEP:-}" ]; then say "kept $FAULT_WORK"; fi
  [ $verdict = PASS ]
}
