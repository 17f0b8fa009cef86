-- The archive records of a sender's window of segments in one call: the window's rows as arrays
-- (element i of every array is the i-th segment, in the order they were sent), with the
-- parameters of sendArchive, each as an array of its type. One INSERT makes every record and one
-- MERGE counts or removes the queue rows, instead of a PL/pgSQL call per segment; sendArchive
-- stays for single records.
--
-- Every rule of sendArchive holds for each row as if the rows were archived one after the other:
-- the record takes its queue row's pipe and mobile; a row with p_del '1' ends its message; a
-- repeat of a record this sender made (the same reference) changes nothing; a record of the
-- segment with another reference raises SA001, a message no longer queued and never archived at
-- that order P0002, each naming the first row (in the window's order) it concerns. A row of a
-- message that an earlier row of the window ended finds its queue row gone, as it would one
-- call later. Anything raised rolls back the caller's transaction, and the sender makes every
-- record of the window again on its own.
CREATE OR REPLACE PROCEDURE pkg_sms_send.sendarchivewindow(
    p_del text[], p_serial text[], p_sendserial text[], p_order integer[], p_content text[],
    p_user text[], p_serialmode integer[], p_serialresidual integer[], p_spseqint integer[],
    p_spseqstr text[], p_adcontent text[], p_splitcount integer[], p_spstatus text[],
    p_casue text[], p_sprptcode text[])
-- Every statement finds its rows by key, whatever the statistics say.
LANGUAGE plpgsql SET enable_seqscan = off AS $$
DECLARE
  v_rows integer := coalesce(cardinality(p_serial), 0);
  v_serials bigint[];
  v_inserted bigint[];
  v_inserted_orders integer[];
  v_bad record;
BEGIN
  IF v_rows = 0 THEN
    RETURN;
  END IF;
  IF EXISTS (SELECT 1 FROM unnest(ARRAY[cardinality(p_del), cardinality(p_sendserial),
                                        cardinality(p_order), cardinality(p_content),
                                        cardinality(p_user), cardinality(p_serialmode),
                                        cardinality(p_serialresidual), cardinality(p_spseqint),
                                        cardinality(p_spseqstr), cardinality(p_adcontent),
                                        cardinality(p_splitcount), cardinality(p_spstatus),
                                        cardinality(p_casue), cardinality(p_sprptcode)]) AS n(rows)
              WHERE n.rows IS DISTINCT FROM v_rows) THEN
    RAISE EXCEPTION 'the window''s arrays do not all hold % rows', v_rows USING ERRCODE = '22023';
  END IF;
  IF array_position(p_order, NULL) IS NOT NULL THEN
    RAISE EXCEPTION 'p_order is missing' USING ERRCODE = '22023';
  END IF;
  -- The serials cast as one array; a value that is no number gets sms_decimal's clear error.
  BEGIN
    v_serials := p_serial::bigint[];
  EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
    SELECT array_agg(sms_decimal('p_serial', t.v) ORDER BY t.pos)
      INTO v_serials FROM unnest(p_serial) WITH ORDINALITY AS t(v, pos);
  END;

  WITH w AS (
    SELECT u.*, bool_or(coalesce(u.del = '1', false)) OVER (
             PARTITION BY u.serial ORDER BY u.pos
             ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) AS ended
      FROM unnest(v_serials, p_order, p_del, p_content, p_user, p_spseqstr, p_adcontent,
                  p_splitcount, p_serialmode, p_serialresidual, p_spseqint, p_spstatus, p_casue,
                  p_sprptcode)
           WITH ORDINALITY AS u(serial, ord, del, content, usr, reference, adcontent,
                                splitcount, serialmode, serialresidual, spseqint, spstatus,
                                casue, rptcode, pos)),
  ins AS (
    INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_mobile, c_content,
                           c_user, c_spseq1, c_adcontent, l_splitcount, l_serialmode,
                           l_serialresidual, l_spseqint, c_spstatus, c_casue, c_sprptcode)
    SELECT w.serial, w.ord, s.l_pipe, s.l_childpipe, s.c_mobile, coalesce(w.content, ''),
           coalesce(w.usr, ''), coalesce(w.reference, ''), coalesce(w.adcontent, ''),
           coalesce(w.splitcount, 1), coalesce(w.serialmode, 0), coalesce(w.serialresidual, 0),
           coalesce(w.spseqint, 0), coalesce(w.spstatus, ''), coalesce(w.casue, ''),
           coalesce(w.rptcode, '')
      FROM w JOIN tsms_send s ON s.l_serialno = w.serial
     WHERE w.ended IS NOT TRUE
     ORDER BY w.pos
    ON CONFLICT (l_serialno, l_order) DO NOTHING
    RETURNING l_serialno, l_order)
  SELECT coalesce(array_agg(ins.l_serialno), '{}'), coalesce(array_agg(ins.l_order), '{}')
    INTO v_inserted, v_inserted_orders FROM ins;

  -- A row without its record was not made: the message is gone. A record with another reference
  -- is another sender's (or another row's of this window). Every row made here carries its own.
  SELECT w.pos, w.serial, w.ord, t.c_spseq1 AS archived, t.l_serialno IS NULL AS missing
    INTO v_bad
    FROM unnest(v_serials, p_order, p_spseqstr) WITH ORDINALITY AS w(serial, ord, reference, pos)
    LEFT JOIN tsms_sent t ON t.l_serialno = w.serial AND t.l_order = w.ord
   WHERE t.l_serialno IS NULL OR t.c_spseq1 IS DISTINCT FROM coalesce(w.reference, '')
   ORDER BY w.pos
   LIMIT 1;
  IF FOUND AND v_bad.missing THEN
    RAISE EXCEPTION 'message % is not in the queue (segment % of the window''s row %)',
      v_bad.serial, v_bad.ord, v_bad.pos USING ERRCODE = 'P0002';
  END IF;
  IF FOUND THEN
    RAISE EXCEPTION 'segment % of message % is archived already with reference "%" (the '
                    'window''s row %)', v_bad.ord, v_bad.serial, v_bad.archived, v_bad.pos
      USING ERRCODE = 'SA001';
  END IF;

  -- Each queue row counts the records made for it but its last segment's, or goes with its
  -- message's last segment. A stranded message stays queued for the operator even when its
  -- later segments, sent before the refusal was known, end it.
  MERGE INTO tsms_send s
  USING (SELECT m.serial, bool_or(coalesce(m.del = '1', false)) AS ends,
                coalesce(max(i.made), 0)::integer AS made
           FROM unnest(v_serials, p_del) AS m(serial, del)
           LEFT JOIN (SELECT u.serial, count(*) AS made
                        FROM unnest(v_inserted, v_inserted_orders) AS u(serial, ord)
                        JOIN unnest(v_serials, p_order, p_del) AS r(serial, ord, del)
                          ON r.serial = u.serial AND r.ord = u.ord
                       WHERE r.del IS DISTINCT FROM '1'
                       GROUP BY u.serial) i ON i.serial = m.serial
          GROUP BY m.serial) q
     ON s.l_serialno = q.serial
  WHEN MATCHED AND q.ends AND s.d_stranded IS NULL THEN DELETE
  WHEN MATCHED AND q.made > 0 THEN UPDATE SET l_archived = s.l_archived + q.made;
END
$$;
