-- Send package: hands queued messages to senders, archives submitted segments and lists the
-- segments still waiting for a delivery report.

-- Carrier kinds named by a comma list such as '0,1,2,'; empty items and other text are skipped.
CREATE OR REPLACE FUNCTION pkg_sms_send.carrier_list(p_segment text) RETURNS smallint[]
LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce(array_agg(DISTINCT btrim(item)::smallint), '{}')
    FROM unnest(string_to_array(coalesce(p_segment, ''), ',')) AS item
   WHERE btrim(item) ~ '^[0-2]$'
$$;

-- Up to p_rowcnt rows of the pipe for one sender. A row is leased to its sender: the sender gets
-- it again on its next fetch (after a reconnection, say), nobody else does until the lease runs
-- out. Rows another session is taking right now are skipped, not waited for. A row that has
-- archive rows was already partly sent: sending it again would send its segments twice, so it
-- is marked for the operator instead.
CREATE OR REPLACE FUNCTION pkg_sms_send.getunsendsms(
    p_pipe text, p_childpipe text, p_clientip text, p_threadno text, p_segment text,
    p_rowcnt integer, p_mms text DEFAULT '0', p_specifypipe text DEFAULT '0')
RETURNS TABLE (l_serialno bigint, c_mobile text, c_content text, c_priority text,
               d_createdate timestamp, c_addadvert text)
-- A worker fetches an empty queue again and again while it waits; after five calls a cached plan
-- would be the generic one made for the tables as they were then, and once the archive had grown
-- its check for archived rows took seconds per fetch. Each call is planned for the tables as
-- they are.
LANGUAGE plpgsql SET plan_cache_mode = force_custom_plan AS $$
#variable_conflict use_column
DECLARE
  v_pipe integer := sms_decimal('p_pipe', p_pipe);
  v_child integer := sms_decimal('p_childPipe', p_childpipe);
  v_ip text := coalesce(p_clientip, '');
  v_thread text := coalesce(btrim(p_threadno), '');
  v_holderpipe text := v_child::text;
  v_carriers smallint[] := pkg_sms_send.carrier_list(p_segment);
  v_lease timestamptz := now() + sms_lease_interval();
BEGIN
  IF p_rowcnt IS NULL OR p_rowcnt <= 0 OR cardinality(v_carriers) = 0 THEN
    RETURN;
  END IF;

  UPDATE tsms_send s SET d_stranded = now(), d_leaseuntil = NULL
   WHERE s.l_serialno IN (
     SELECT c.l_serialno FROM tsms_send c
      WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child AND c.d_stranded IS NULL
        AND (c.l_carrier = ANY (v_carriers) OR c.l_carrier = 3)
        AND (c.d_leaseuntil IS NULL OR c.d_leaseuntil < now()
             OR (c.c_holderip = v_ip AND c.c_holderpipe = v_holderpipe
                 AND c.c_holderthread = v_thread))
        AND EXISTS (SELECT 1 FROM tsms_sent t WHERE t.l_serialno = c.l_serialno)
        FOR UPDATE SKIP LOCKED);

  RETURN QUERY
  WITH picked AS (
    SELECT c.l_serialno FROM tsms_send c
     WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child AND c.d_stranded IS NULL
       AND (c.l_carrier = ANY (v_carriers) OR c.l_carrier = 3)
       AND (c.d_leaseuntil IS NULL OR c.d_leaseuntil < now()
            OR (c.c_holderip = v_ip AND c.c_holderpipe = v_holderpipe
                AND c.c_holderthread = v_thread))
     ORDER BY c.c_priority::integer, c.l_serialno
     LIMIT p_rowcnt
       FOR UPDATE SKIP LOCKED),
  taken AS (
    UPDATE tsms_send s
       SET c_holderip = v_ip, c_holderpipe = v_holderpipe, c_holderthread = v_thread,
           d_leaseuntil = v_lease
      FROM picked WHERE s.l_serialno = picked.l_serialno
    RETURNING s.l_serialno, s.c_mobile, s.c_content, s.c_priority, s.d_createdate,
              s.c_addadvert)
  SELECT t.l_serialno, t.c_mobile::text, t.c_content, t.c_priority::text, t.d_createdate,
         t.c_addadvert::text
    FROM taken t
   ORDER BY t.c_priority::integer, t.l_serialno;

  -- The rows just handed out carry v_lease already; renew the holder's other rows.
  UPDATE tsms_send s SET d_leaseuntil = v_lease
   WHERE s.l_serialno IN (
     SELECT h.l_serialno FROM tsms_send h
      WHERE h.c_holderip = v_ip AND h.c_holderpipe = v_holderpipe
        AND h.c_holderthread = v_thread AND h.d_stranded IS NULL
        AND h.d_leaseuntil < v_lease
        FOR UPDATE SKIP LOCKED);
END
$$;

-- Records one submitted segment. The segment (serial, order) is recorded once: a repeat after a
-- lost connection finds it and changes nothing. p_del '1' ends the message in the same
-- transaction.
CREATE OR REPLACE PROCEDURE pkg_sms_send.sendarchive(
    p_del text, p_serial text, p_sendserial text, p_order integer, p_content text,
    p_user text, p_serialmode integer, p_serialresidual integer, p_spseqint integer,
    p_spseqstr text, p_adcontent text, p_splitcount integer, p_spstatus text, p_casue text,
    p_sprptcode text)
LANGUAGE plpgsql AS $$
DECLARE
  v_serial bigint := sms_decimal('p_serial', p_serial);
  v_lease interval := sms_lease_interval();  -- once, not once per held row
  v_queued tsms_send%ROWTYPE;
BEGIN
  IF p_order IS NULL THEN
    RAISE EXCEPTION 'p_order is missing' USING ERRCODE = '22023';
  END IF;
  SELECT * INTO v_queued FROM tsms_send s WHERE s.l_serialno = v_serial FOR UPDATE;
  IF FOUND THEN
    INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_mobile, c_content,
                           c_user, c_spseq1, c_adcontent, l_splitcount, l_serialmode,
                           l_serialresidual, l_spseqint, c_spstatus, c_casue, c_sprptcode)
    VALUES (v_serial, p_order, v_queued.l_pipe, v_queued.l_childpipe, v_queued.c_mobile,
            coalesce(p_content, ''), coalesce(p_user, ''), coalesce(p_spseqstr, ''),
            coalesce(p_adcontent, ''), coalesce(p_splitcount, 1), coalesce(p_serialmode, 0),
            coalesce(p_serialresidual, 0), coalesce(p_spseqint, 0), coalesce(p_spstatus, ''),
            coalesce(p_casue, ''), coalesce(p_sprptcode, ''))
    ON CONFLICT (l_serialno, l_order) DO NOTHING;
    -- Only leases that have run half their length are renewed: renewing every held row on every
    -- archive rewrote the whole batch once per segment, which cost more than the sending itself,
    -- while a holder that archives at least once every half lease never lets one run out.
    IF v_queued.c_holderip <> '' OR v_queued.c_holderthread <> '' THEN
      UPDATE tsms_send s SET d_leaseuntil = now() + v_lease
       WHERE s.c_holderip = v_queued.c_holderip AND s.c_holderpipe = v_queued.c_holderpipe
         AND s.c_holderthread = v_queued.c_holderthread AND s.d_stranded IS NULL
         AND (s.d_leaseuntil IS NULL OR s.d_leaseuntil < now() + v_lease / 2);
    END IF;
    IF p_del = '1' THEN
      DELETE FROM tsms_send s WHERE s.l_serialno = v_serial;
    END IF;
  ELSIF NOT EXISTS (SELECT 1 FROM tsms_sent t
                     WHERE t.l_serialno = v_serial AND t.l_order = p_order) THEN
    RAISE EXCEPTION 'message % is not in the queue', v_serial USING ERRCODE = 'P0002';
  END IF;
END
$$;

-- Segments of the pipe accepted within the last p_inday days that still carry p_rptcode.
CREATE OR REPLACE FUNCTION pkg_sms_send.getunsignstatussms(
    p_pipe text, p_rptcode text, p_inday integer)
RETURNS TABLE (l_sendserial bigint, c_spseq1 text)
LANGUAGE sql STABLE AS $$
  SELECT t.l_sendserial, t.c_spseq1::text
    FROM tsms_sent t
   WHERE t.l_pipe = sms_decimal('p_pipe', p_pipe)
     AND t.c_sprptcode = p_rptcode
     AND t.d_senddate >= localtimestamp - make_interval(days => coalesce(p_inday, 0))
   ORDER BY t.l_sendserial
$$;

CREATE OR REPLACE PROCEDURE pkg_sms_send.getpublisheddate(OUT p_publisheddate text)
LANGUAGE plpgsql AS $$
BEGIN
  p_publisheddate := sms_published_date('pkg_sms_send');
END
$$;
