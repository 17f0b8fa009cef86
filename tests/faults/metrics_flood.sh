#!/usr/bin/env bash
# 1,500 idle connections held on the metrics port, opened again in waves every two seconds, while
# the host sends a campaign with only 1,024 descriptors (the default a unit without LimitNOFILE
# gets): the metrics server keeps to its few places, the workers always find descriptors for the
# gateway and the database (nothing archived as rejected), and /healthz keeps answering.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
FAULT_NO_REJECTED=1
fault_begin metrics_flood
sed -i 's/^UplinkSelector=0$/UplinkSelector=0\nMetrics=127.0.0.1:0/' "$FAULT_WORK/home/smshost.ini"
FAULT_HOST_WRAP="prlimit --nofile=1024 --" host_start
port=
for _ in $(seq 1 200); do
  port=$(grep -o 'metrics on http://127.0.0.1:[0-9]*' "$FAULT_WORK/host.out" | head -n 1)
  port=${port##*:}
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || FAULT_FAIL_REASON="no metrics port in the banner"

# The attacker: any local user. Its own descriptors are its own business (ulimit in its shell).
hold() {
  ulimit -n 4096
  while :; do
    local held=() fd
    for _ in $(seq 1 1500); do
      exec {fd}<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null && held+=("$fd")
    done
    echo "${#held[@]}" >>"$FAULT_WORK/held"
    sleep 2
    for fd in "${held[@]}"; do exec {fd}>&-; done
  done
}
holder=
if [ -n "$port" ]; then
  hold &
  holder=$!
fi

# The operator's probes, and the host's own descriptors, while it runs.
probes=$FAULT_WORK/probes most=0
while [ -n "$port" ] && kill -0 "$FAULT_HOST_PID" 2>/dev/null; do
  # A refused connection (curl's 7) means no listener yet or any more, as the host starts or
  # stops: not a probe the flood kept out, which waits for its answer until the time-out.
  if got=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 2 \
    "http://127.0.0.1:$port/healthz" 2>/dev/null); then
    echo "$got" >>"$probes"
  elif [ $? = 7 ]; then
    echo "refused 0" >>"$probes"
  else
    echo "000 2" >>"$probes"
  fi
  fds=$(ls "/proc/$FAULT_HOST_PID/fd" 2>/dev/null | wc -l)
  [ "$fds" -gt "$most" ] && most=$fds
  sleep 0.5
done
[ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
host_wait

total=$(wc -l <"$probes" 2>/dev/null || echo 0)
answered=$(awk '$1 != "000"' "$probes" 2>/dev/null | wc -l)
ok=$(awk '$1 == "200"' "$probes" 2>/dev/null | wc -l)
slowest=$(awk 'BEGIN {m = 0} $1 != "000" && $2 > m {m = $2} END {printf "%.3f", m}' "$probes")
p99=$(awk '$1 == "200" {print $2}' "$probes" | sort -n |
  awk '{v[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f", v[i]}')
waves=$(wc -l <"$FAULT_WORK/held" 2>/dev/null || echo 0)
say "probes $total, answered $answered, 200 $ok, slowest ${slowest}s, p99 of 200s ${p99}s;" \
    "waves of held connections $waves ($(tail -n 1 "$FAULT_WORK/held" 2>/dev/null) in the last);" \
    "most descriptors of the host $most"
[ "$answered" = "$total" ] || FAULT_FAIL_REASON="$((total - answered)) /healthz probes unanswered"
[ "$ok" -gt 0 ] || FAULT_FAIL_REASON=${FAULT_FAIL_REASON:-"no /healthz probe answered 200"}
fault_end "healthz $ok of $total probes 200, slowest ${slowest}s; host descriptors at most $most"
