#!/usr/bin/env bash
# Two hosts on one machine, each with its own home, sharing the queue and the machine's address
# (SPTAVREL_CLIENT_IP unset): their installation ids keep their holders apart.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
unset SPTAVREL_CLIENT_IP
fault_begin two_hosts_one_address
write_home "$FAULT_WORK/home2"
host_start
"$FAULT_BIN/smshost" --home "$FAULT_WORK/home2" run --until-drained \
  --timeout "$FAULT_HOST_TIMEOUT" >"$FAULT_WORK/host2.out" 2>&1 &
second=$!
host_wait
wait "$second"
second_rc=$?
note="second host exit $second_rc, instances $(cat "$FAULT_WORK"/home/state/instance) and $(cat "$FAULT_WORK"/home2/state/instance)"
[ "$second_rc" = 0 ] || FAULT_HOST_RC="second:$second_rc"
fault_end "$note"
