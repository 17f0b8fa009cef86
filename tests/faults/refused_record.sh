#!/usr/bin/env bash
# The host's database refuses the archive records of some messages for good (a trigger of its
# own raising check_violation): once while the host runs, and once at the next start's replay of
# a journal whose records could not be archived before a SIGKILL. Each refused message is sent
# once, stranded with its cause and its whole record in the log; the pipe goes on, the other
# messages are archived, every run ends with 0, and a later run sends none of them again.
set -uo pipefail
# Calls of 20 ms, so that the campaign is still under way when the fault comes.
FAULT_SIM_ARGS=${FAULT_SIM_ARGS:---latency-ms 20}
. "$(dirname "$0")/lib.sh"
fault_begin refused_record
sql "CREATE TABLE fault_refused (l_serialno bigint PRIMARY KEY);
     CREATE FUNCTION fault_refuse() RETURNS trigger LANGUAGE plpgsql AS \$\$
     BEGIN
       IF EXISTS (SELECT 1 FROM fault_refused r WHERE r.l_serialno = NEW.l_serialno) THEN
         RAISE EXCEPTION 'the host refuses message %', NEW.l_serialno
           USING ERRCODE = 'check_violation';
       END IF;
       RETURN NEW;
     END \$\$;
     CREATE TRIGGER fault_refuse BEFORE INSERT ON tsms_sent
       FOR EACH ROW EXECUTE FUNCTION fault_refuse();
     INSERT INTO fault_refused SELECT l_serialno FROM tsms_send ORDER BY l_serialno OFFSET 8 LIMIT 1"
host_start
wait_campaign_under_way
# The archive waits behind a lock while the workers go on sending; the messages they hold now
# are refused from then on, and the host is killed with their records in its journals.
sent_before=$(sim_total segments)
sql "BEGIN; LOCK TABLE tsms_sent IN SHARE ROW EXCLUSIVE MODE; SELECT pg_sleep(60); COMMIT" \
  >/dev/null 2>&1 &
locker=$!
for _ in $(seq 1 100); do
  [ "$(sim_total segments)" -ge $((sent_before + FAULT_WORKERS * 2)) ] && break
  sleep 0.1
done
sql "INSERT INTO fault_refused SELECT l_serialno FROM tsms_send
      WHERE d_leaseuntil IS NOT NULL ON CONFLICT DO NOTHING"
host_kill
kill "$locker" 2>/dev/null
sql "SELECT pg_terminate_backend(pid) FROM pg_stat_activity
      WHERE query LIKE '%pg_sleep(60)%' AND pid <> pg_backend_pid()" >/dev/null
wait "$locker" 2>/dev/null
say "host killed with the archive locked; $(q "SELECT count(*) FROM fault_refused") messages refused"
host_start
host_wait
first_rc=$FAULT_HOST_RC
# Nothing is left to send: the third run must end at once with nothing sent again.
sim_before=$(sim_total segments)
host_start
host_wait
again=$(($(sim_total segments) - sim_before))
[ "$first_rc" = 0 ] || fail_because "the run after the kill ended with $first_rc"
[ "$again" = 0 ] || fail_because "$again segments sent again by the third run"
stranded=$(q "SELECT count(*) FROM tsms_send WHERE d_stranded IS NOT NULL")
wrong=$(q "SELECT count(*) FROM tsms_send s WHERE s.d_stranded IS NOT NULL AND
             (s.l_serialno NOT IN (SELECT l_serialno FROM fault_refused)
              OR s.c_strandcause NOT LIKE 'archive refused: [23514] %')")
# Refused messages the gateway took: each must be stranded, its record in the log.
logged=$(log_lines "the database refuses the archive record of segment ")
[ "$wrong" = 0 ] || fail_because "$wrong stranded messages that were not refused or lack the cause"
[ "$stranded" -ge 1 ] || fail_because "nothing stranded"
[ "$logged" -ge "$stranded" ] || fail_because "$logged refused records logged for $stranded messages"
FAULT_ALLOW_STRANDED=1 fault_end "$stranded stranded, $logged refused records logged"
