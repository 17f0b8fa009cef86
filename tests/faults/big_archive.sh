#!/usr/bin/env bash
# A million archived rows and a campaign queued after the last ANALYZE (autovacuum has not run
# yet): the fetch never reads the archive, so it costs the same as on an empty one.
set -uo pipefail
FAULT_HOST_TIMEOUT=${FAULT_HOST_TIMEOUT:-180}
. "$(dirname "$0")/lib.sh"
fault_begin big_archive
sql "ALTER TABLE tsms_send SET (autovacuum_enabled = false);
     ALTER TABLE tsms_sent SET (autovacuum_enabled = false)"
sql "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_mobile, c_content,
                            c_spseq1, c_spstatus, c_sprptcode, d_senddate)
     SELECT 100000000 + g, 1, 44, 2, '13700000000', 'old', 'OLD' || g, '0', 'DELIVRD',
            localtimestamp - interval '30 days'
       FROM generate_series(1, 1000000) g"
sql "ANALYZE tsms_sent; ANALYZE tsms_send"
# The campaign arrives after the statistics were taken.
sql "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, l_carrier)
     SELECT 44, 1, '136' || lpad(g::text, 8, '0'), 'campaign ' || g, 0
       FROM generate_series(1, $FAULT_MESSAGES) g"
sql "INSERT INTO fault_enqueued SELECT l_serialno, 1 FROM tsms_send
      WHERE l_serialno NOT IN (SELECT l_serialno FROM fault_enqueued)"
FAULT_SEGMENTS=$(sql "SELECT sum(segments) FROM fault_enqueued")
host_start
host_wait
fault_end "$(q "SELECT count(*) FROM tsms_sent") archive rows at the end"
