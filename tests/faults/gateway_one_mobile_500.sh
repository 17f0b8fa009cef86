#!/usr/bin/env bash
# The gateway answers one mobile's Sends with HTTP 500, always; everything else it takes. That
# message is refused after its third 500 ("gateway answered HTTP 500 three times"), each after a
# sign-in that worked; the pipe goes on, and every other segment is accepted once.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin gateway_one_mobile_500
# Message 9: a single segment (see enqueue_messages).
chokes=$(q "SELECT c_mobile FROM tsms_send ORDER BY l_serialno OFFSET 8 LIMIT 1")
sim_fault "mode=500&op=Send&mobile=$chokes"
host_start
host_wait
refused=$(q "SELECT count(*) FROM fault_sent t JOIN fault_enqueued e USING (l_serialno)
              WHERE t.c_mobile = '$chokes' AND t.c_casue = 'gateway answered HTTP 500 three times'")
answered=$(sim_stats | grep -o '"500":[0-9]*' | cut -d: -f2)
others=$(q "SELECT count(*) FROM fault_sent WHERE c_spseq1 = '' AND c_mobile <> '$chokes'")
[ "$refused" = 1 ] || fail_because "the chosen message has $refused refused records, not 1"
[ "${answered:-0}" = 3 ] || fail_because "the gateway answered 500 ${answered:-0} times, not 3"
[ "$others" = 0 ] || fail_because "$others other segments not accepted"
fault_end "mobile $chokes refused after ${answered:-0} answers of 500"
