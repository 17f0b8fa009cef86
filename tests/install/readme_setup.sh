#!/usr/bin/env bash
# The README's set-up section as an operator runs it, as root on this machine: the Debian package
# built and installed with apt-get, the system's PostgreSQL cluster, the database and the runtime
# role, the samples installed and edited, the password, check, the service started (by systemd
# when it runs, else `smshost run` as the README says), messages queued and watched, all without
# --home. Then /metrics is read with the Prometheus client's text-format parser and its counters
# held against the database. Everything it installed or made is removed at the end.
#   readme_setup.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" = 0 ] || { echo "SKIP: the README's set-up runs as root"; exit 77; }
command -v pg_lsclusters >/dev/null || { echo "SKIP: no postgresql-15 (scripts/deps)"; exit 77; }
python=/usr/bin/python3  # Debian's, with python3-prometheus-client
"$python" -c 'import prometheus_client' 2>/dev/null ||
  { echo "SKIP: python3-prometheus-client is missing (scripts/deps)"; exit 77; }
# One at a time on a machine: the package, /etc/sptavrel and the cluster's database are shared.
exec 9>/run/lock/sptavrel-readme-setup.lock
flock 9
marker=/var/lib/sptavrel/.made-by-readme-setup
if dpkg-query -W -f='${Status}' sptavrel 2>/dev/null | grep -q 'install ok installed' &&
  [ ! -e "$marker" ]; then
  echo "SKIP: a sptavrel package of another origin is installed; this test would replace it"
  exit 77
fi

work=$(mktemp -d /tmp/sptavrel-readme.XXXXXX)
chmod 0755 "$work"
gw_pid="" run_pid="" started_cluster="" made_cluster=""
psql_postgres() { PGOPTIONS='-c client_min_messages=warning' runuser -u postgres -- psql -X -qAt -h /run/postgresql "$@"; }
cleanup() {
  set +e
  [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  [ -n "$gw_pid" ] && kill "$gw_pid" 2>/dev/null && wait "$gw_pid" 2>/dev/null
  if [ -d /run/systemd/system ]; then systemctl disable --now smshost >/dev/null 2>&1; fi
  psql_postgres -d postgres -c "DROP DATABASE IF EXISTS sms WITH (FORCE)" >/dev/null 2>&1
  psql_postgres -d postgres -c "DROP ROLE IF EXISTS sptavrel" >/dev/null 2>&1
  [ -n "$started_cluster" ] && pg_ctlcluster 15 main stop >/dev/null 2>&1
  [ -n "$made_cluster" ] && pg_dropcluster 15 main >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq sptavrel >/dev/null 2>&1
  rm -rf /etc/sptavrel /var/lib/sptavrel /var/log/sptavrel "$work"
  userdel sptavrel >/dev/null 2>&1
  groupdel sptavrel >/dev/null 2>&1
}
trap cleanup EXIT
fetch_pause=${SPTAVREL_README_FETCH_PAUSE:-300}
version=$(sed -n 's/^project(SPTavrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
cd "$work"

step "1. the package, built and installed"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" || { cat "$work/cpack.log"; fail "cpack"; }
deb=$build/sptavrel_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
touch "$marker"
for f in /usr/bin/smshost /usr/lib/sptavrel/libSPTavrel.so /usr/share/man/man1/smshost.1.gz; do
  [ -e "$f" ] || fail "not installed: $f"
done
id sptavrel >/dev/null || fail "no user sptavrel"
[ "$(stat -c '%U:%G %a' /etc/sptavrel)" = "root:sptavrel 750" ] || fail "/etc/sptavrel: $(stat -c '%U:%G %a' /etc/sptavrel)"
man -w smshost >/dev/null 2>&1 || fail "man smshost finds no page"
grep -q "^smshost $version" <<<"$(smshost version --version)" || fail "version --version"

step "2. the database"
# The package's postinst makes the cluster 15/main; a machine without it gets one for the test.
if ! pg_lsclusters -h | awk '$1 == 15 && $2 == "main"' | grep -q .; then
  pg_createcluster 15 main >/dev/null
  made_cluster=1
fi
if ! pg_lsclusters -h | awk '$1 == 15 && $2 == "main"' | grep -q online; then
  pg_ctlcluster 15 main start
  started_cluster=1
fi
psql_postgres -d postgres -c "DROP DATABASE IF EXISTS sms WITH (FORCE)" >/dev/null
psql_postgres -d postgres -c "DROP ROLE IF EXISTS sptavrel" >/dev/null
runuser -u postgres -- createdb -E UTF8 sms
runuser -u postgres -- createuser sptavrel
runuser -u postgres -- smshost db init --connection 'host=/run/postgresql dbname=sms' >/dev/null ||
  fail "db init"
runuser -u postgres -- smshost db grant sptavrel --connection 'host=/run/postgresql dbname=sms' \
  >/dev/null || fail "db grant"

step "3. the configuration, from the samples"
mkfifo "$work/gw.out"
/usr/bin/tavrel-gateway --account acct:pw:1000 --status-delay-ms 0 --fail-status-every 3 \
  >"$work/gw.out" 2>"$work/gw.err" &
gw_pid=$!
read -r first <"$work/gw.out"
url=${first#listening on }
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
install -m 0640 -g sptavrel /usr/share/sptavrel/examples/smshost.ini \
  /usr/share/sptavrel/examples/Tavrel.ini /etc/sptavrel/
# The operator's editor: the sample's connection string stays as it is.
grep -q '^ConnectionString=host=/run/postgresql dbname=sms user=sptavrel$' /etc/sptavrel/smshost.ini ||
  fail "the sample smshost.ini names another database"
sed -i "s|^Metrics=.*|Metrics=127.0.0.1:$port|" /etc/sptavrel/smshost.ini
# The sample's fetch pause of 300 s: the first message must not wait for it, the queue's notice
# wakes the pipe's send workers.
sed -i -e "s|^DownWebAddresss=.*|DownWebAddresss=$url|" -e "s|^UserName=.*|UserName=acct|" \
  -e "s|^FetchPauseSecond=.*|FetchPauseSecond=$fetch_pause|" \
  -e "s|^StatusPauseMinute=.*|StatusPauseMinute=0|" /etc/sptavrel/Tavrel.ini

step "4. the gateway password"
echo pw | smshost password --pipe 1 >/dev/null || fail "password"
[ "$(stat -c '%U' /var/lib/sptavrel/machine.key)" = sptavrel ] || fail "the key is not the service's"

step "5. check"
smshost check >"$work/check.out" || { cat "$work/check.out"; fail "check as root"; }
grep -q "connected to sms as sptavrel" "$work/check.out" || fail "check: $(cat "$work/check.out")"
grep -q "balance 1000" "$work/check.out" || fail "check did not sign in: $(cat "$work/check.out")"
runuser -u sptavrel -- smshost check >/dev/null || fail "check as sptavrel"
# A home of root's own group keeps root, whom peer authentication refuses the role: said so.
mkdir -m 0700 "$work/roothome"
cp /etc/sptavrel/smshost.ini /etc/sptavrel/Tavrel.ini "$work/roothome/"
sed -i "s|^Folder=.*|Folder=$work/roothome/log|" "$work/roothome/smshost.ini"
code=0
smshost --home "$work/roothome" stats >/dev/null 2>"$work/peer.err" || code=$?
[ "$code" = 69 ] || fail "stats as root on a root home: exit $code"
grep -q "Peer authentication failed.*peer authentication needs the role's own user" "$work/peer.err" ||
  fail "no way out named: $(cat "$work/peer.err")"

step "6. the service"
if [ -d /run/systemd/system ]; then
  systemctl enable --now smshost
else
  smshost run >"$work/run.out" 2>&1 &
  run_pid=$!
fi
up=""
for _ in $(seq 1 300); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/healthz")" = 200 ] && { up=1; break; }
  sleep 0.1
done
[ -n "$up" ] || { cat "$work/run.out" 2>/dev/null; fail "the service did not come up"; }
[ "$(stat -c '%U' /var/log/sptavrel/SmsService.log)" = sptavrel ] || fail "the log is not the service's"

step "7. queue messages and watch them"
accepted() { psql_postgres -d sms -c "SELECT count(*) FROM tsms_sent WHERE c_spseq1 <> ''"; }
t0=$(date +%s.%N)
smshost enqueue --pipe 1 --mobile 13800001111 --text 'Hello' >/dev/null || fail "enqueue as root"
for _ in $(seq 1 250); do [ "$(accepted)" -ge 1 ] && break; sleep 0.02; done
t1=$(date +%s.%N)
[ "$(accepted)" -ge 1 ] || fail "the first message was not accepted within 10 s (FetchPauseSecond=$fetch_pause)"
awk -v a="$t0" -v b="$t1" -v p="$fetch_pause" \
  'BEGIN { printf "enqueue to the gateway accepting it: %.2f s (FetchPauseSecond=%s)\n", b - a, p }'
awk -v a="$t0" -v b="$t1" 'BEGIN { exit !(b - a <= 1.0) }' ||
  fail "the first message waited more than a second (FetchPauseSecond=$fetch_pause)"
echo "first message accepted at $(date -d "@$t1" '+%F %T.%N')"
printf '13800001111,Hello\n13800002222,"Hello, again"\n' >messages.csv
smshost enqueue --pipe 1 --csv messages.csv >/dev/null || fail "enqueue --csv as root"
runuser -u sptavrel -- smshost enqueue --pipe 1 --mobile 13000003333 --text 'as the service' \
  >/dev/null || fail "enqueue as sptavrel"
smshost stats >"$work/stats.out" || fail "stats"
runuser -u sptavrel -- smshost stats --json >"$work/stats.json" || fail "stats --json as sptavrel"
"$python" -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/stats.json" || fail "stats --json"
[ "$(smshost version)" = 1 ] || fail "version"
done_all() {
  [ "$(psql_postgres -d sms -c "SELECT count(*) FROM tsms_send")" = 0 ] &&
    [ "$(psql_postgres -d sms -c "SELECT count(*) FROM tsms_sent WHERE c_sprptcode NOT IN ('DELIVRD', 'UNDELIV')")" = 0 ]
}
for _ in $(seq 1 600); do done_all && break; sleep 0.1; done
done_all || fail "not every message was sent and reported within 60 s"

step "/metrics against the database"
count() { psql_postgres -d sms -c "SELECT count(*) FROM tsms_sent WHERE $1"; }
curl -sf "http://127.0.0.1:$port/metrics" >"$work/metrics.txt" || fail "no /metrics"
now=$(date +%s)
"$python" "$src/tests/install/metrics_match.py" "$work/metrics.txt" \
  "sptavrel_segments_accepted_total{pipe=\"1\"}==$(count "c_spseq1 <> ''")" \
  "sptavrel_segments_accepted_total{pipe=\"1\"}==4" \
  "sptavrel_segments_rejected_total{pipe=\"1\"}==$(count "c_spstatus = '1' AND c_spseq1 = ''")" \
  "sptavrel_segments_rejected_by_cause_total{pipe=\"1\"}==0" \
  "sptavrel_segments_delivered_total==$(count "c_sprptcode = 'DELIVRD'")" \
  "sptavrel_segments_undelivered_total==$(count "c_sprptcode = 'UNDELIV'")" \
  "sptavrel_segments_undelivered_total>0" \
  "sptavrel_segments_in_doubt_total{pipe=\"1\"}==0" \
  "sptavrel_messages_stranded_total{pipe=\"1\"}==0" \
  "sptavrel_sends_held_total{pipe=\"1\"}==0" \
  "sptavrel_last_accepted_timestamp_seconds{pipe=\"1\"}>=${t0%.*}" \
  "sptavrel_account_balance{pipe=\"1\"}>=996" \
  "sptavrel_queue_depth{pipe=\"1\"}==0" \
  "sptavrel_waiting_for_status{pipe=\"1\"}==0" \
  "sptavrel_database_up==1" \
  "sptavrel_workers_up==1" \
  "sptavrel_build_info{version=\"$version\"}==1" \
  "process_resident_memory_bytes>1000000" \
  "process_open_fds>3" \
  "process_cpu_seconds_total>0" \
  "process_start_time_seconds>$((now - 600))" ||
  { cat "$work/metrics.txt"; fail "the metrics do not match the database"; }
if [ -n "$run_pid" ]; then
  kill -TERM "$run_pid"
  wait "$run_pid" || fail "smshost run did not end in order: $(tail -n 5 "$work/run.out")"
  run_pid=""
fi
echo "README set-up test: passed"
