#!/usr/bin/env bash
# The gateway account runs dry in the middle of the run: the sends past its balance are held
# (hold;), not refused. The workers hold the pipe, `smshost stats` shows it held, nothing is
# archived meanwhile, and once the balance is raised through the simulator every message is sent
# once and archived, none as rejected.
set -uo pipefail
FAULT_BALANCE=${FAULT_BALANCE:-${FAULT_MESSAGES:-3000}}  # about half the segments
. "$(dirname "$0")/lib.sh"
fault_begin account_runs_dry
host_start
checks=yes
held_line="Tavrel短信通道1短信发送线程[0-9]*账户暂停发送：insufficient balance"
for _ in $(seq 1 300); do
  grep -q "$held_line" "$FAULT_WORK/host.out" && break
  kill -0 "$FAULT_HOST_PID" 2>/dev/null || break
  sleep 0.2
done
sleep 1  # the calls in flight when the balance ran out get their records
held_at=$(archived)
say "held at $held_at archived segments (balance $FAULT_BALANCE)"
stats=$("$FAULT_BIN/smshost" --home "$FAULT_WORK/home" stats)
if ! grep -Eq '^1 .* held$' <<<"$stats" ||
   ! grep -q 'pipe 1: the gateway holds its account: insufficient balance' <<<"$stats"; then
  say "stats does not show the pipe held: $stats"
  checks=no
fi
sleep 3
[ "$(archived)" = "$held_at" ] || { say "segments were archived while the account was held"; checks=no; }
curl -s --max-time 5 -X POST "$FAULT_URL/_balance" \
  --data "user=$FAULT_USER&balance=100000000" >/dev/null
say "balance raised at $(archived) archived segments"
host_wait
rejected=$(q "SELECT count(*) FROM fault_sent WHERE c_spseq1 = ''")
lines=$(grep -c "$held_line" "$FAULT_WORK/home/log/SmsService.log")
[ "$rejected" = 0 ] || { say "$rejected segments archived as rejected"; checks=no; }
[ "$lines" -ge 1 ] && [ "$lines" -le "$FAULT_WORKERS" ] ||
  { say "$lines hold lines for $FAULT_WORKERS workers"; checks=no; }
fault_end "held at $held_at, $lines hold lines, rejected $rejected, other checks: $checks" || exit 1
[ $checks = yes ]
