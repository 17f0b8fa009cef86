-- Send package: hands queued messages to senders, archives submitted segments and lists the
-- segments still waiting for a delivery report.

-- Carrier kinds named by a comma list such as '0,1,2,'; empty items and other text are skipped.
CREATE OR REPLACE FUNCTION pkg_sms_send.carrier_list(p_segment text) RETURNS smallint[]
LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce(array_agg(DISTINCT btrim(item)::smallint), '{}')
    FROM unnest(string_to_array(coalesce(p_segment, ''), ',')) AS item
   WHERE btrim(item) ~ '^[0-2]$'
$$;

-- Up to p_rowcnt rows of the pipe for one sender. A row is leased to its holder (address, child
-- pipe, worker, installation): the holder gets it again on its next fetch (after a reconnection,
-- say), nobody else does until the lease runs out. Rows another session is taking right now are
-- skipped, not waited for. l_archived tells the sender how many of a row's segments are archived
-- already, so that it goes on from the next one; l_backendpid lets it see that its calls reach
-- one session (a pooler in transaction mode would hand them to several).
-- A database of an earlier version has the fetch with fewer columns, which a replacement cannot
-- change; it goes once, and with it only grants that the next load's caller gives again.
DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
              WHERE n.nspname = 'pkg_sms_send' AND p.proname = 'getunsendsms'
                AND NOT ('l_backendpid' = ANY (p.proargnames))) THEN
    DROP FUNCTION pkg_sms_send.getunsendsms(text, text, text, text, text, integer, text, text);
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION pkg_sms_send.getunsendsms(
    p_pipe text, p_childpipe text, p_clientip text, p_threadno text, p_segment text,
    p_rowcnt integer, p_mms text DEFAULT '0', p_specifypipe text DEFAULT '0')
RETURNS TABLE (l_serialno bigint, c_mobile text, c_content text, c_priority text,
               d_createdate timestamp, c_addadvert text, l_archived integer,
               l_backendpid integer)
-- The queue is read through its indexes whatever the statistics say: a campaign loaded after the
-- last ANALYZE must not turn the cached plan into a scan of every pipe's rows.
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
DECLARE
  v_pipe integer := sms_integer('p_pipe', p_pipe);
  v_child integer := sms_integer('p_childPipe', p_childpipe);
  v_ip text := coalesce(p_clientip, '');
  v_thread text := coalesce(btrim(p_threadno), '');
  v_holderpipe text := v_child::text;
  v_carriers smallint[] := pkg_sms_send.carrier_list(p_segment);
  v_holder integer := sms_holder_take(v_ip, v_holderpipe, v_thread);
  v_lease timestamptz := now() + sms_lease_interval();
  v_picked bigint[] := '{}';
  v_tried bigint[] := '{}';
  v_chosen bigint[];
  v_kinds smallint[];
  v_held bigint[];
  v_kind smallint;
  v_share integer;
  v_slot integer := 0;
  v_from bigint[];
  v_need integer;
  v_round integer;
  v_rounds integer := 0;
  v_candidates integer := 0;
  v_counts bigint[];
BEGIN
  IF p_rowcnt IS NULL OR p_rowcnt <= 0 OR cardinality(v_carriers) = 0 THEN
    RETURN;
  END IF;
  v_carriers := v_carriers || 3::smallint;
  -- This fetch's place among the fetches of the pipe running now: the lowest slot free, held
  -- until the fetch's transaction ends.
  WHILE v_slot < 15 AND NOT pg_try_advisory_xact_lock(
      (1398034003::bigint << 32) | ((v_child::bigint * 16 + v_slot) & 4294967295)) LOOP
    v_slot := v_slot + 1;
  END LOOP;

  -- Each round first looks, without locking, at the batch the pipe would hand out now: the
  -- holder's own rows, the rows nobody holds (per carrier kind, so rows for carriers this pipe
  -- does not serve are never read) and rows whose lease ran out, each read no further than the
  -- batch, so a fetch costs what it hands out whatever the queues of other pipes hold. Held rows
  -- of that batch are locked as they are; of the free rows it only takes each carrier kind's
  -- share, and then locks that many of the kind's free rows in order, from its slot's place and
  -- skipping the rows other fetches are taking at this moment. So fetchers of one pipe that run
  -- at once take disjoint rows at the first try instead of all picking the same head of the queue
  -- and losing it to whoever locked it first; a further round is needed only when a kind ran out
  -- meanwhile.
  FOR v_round IN 1..3 LOOP
    v_need := p_rowcnt - cardinality(v_picked);
    EXIT WHEN v_need <= 0;
    v_rounds := v_round;
    SELECT coalesce(array_agg(ch.l_serialno), '{}'), coalesce(array_agg(ch.kind), '{}')
      INTO v_chosen, v_kinds FROM (
      SELECT cand.l_serialno, cand.kind FROM (
        (SELECT c.l_serialno, c.c_priority::integer AS prio, NULL::smallint AS kind
           FROM tsms_send c
          WHERE c.l_holder = v_holder AND c.d_stranded IS NULL AND c.l_carrier = ANY (v_carriers)
            AND c.l_serialno <> ALL (v_tried)
          ORDER BY 2, 1 LIMIT v_need)
        UNION ALL
        (SELECT f.l_serialno, f.prio, k.kind FROM unnest(v_carriers) AS k(kind),
           LATERAL (SELECT c.l_serialno, c.c_priority::integer AS prio FROM tsms_send c
                     WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child
                       AND c.l_carrier = k.kind AND c.d_stranded IS NULL AND c.l_holder IS NULL
                       AND c.l_serialno <> ALL (v_tried)
                     ORDER BY c.c_priority::integer, c.l_serialno LIMIT v_need) f)
        UNION ALL
        (SELECT c.l_serialno, c.c_priority::integer, NULL::smallint FROM tsms_send c
          WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child AND c.d_stranded IS NULL
            AND c.l_holder IS NOT NULL AND c.l_holder <> v_holder AND c.d_leaseuntil < now()
            AND c.l_carrier = ANY (v_carriers)
            AND c.l_serialno <> ALL (v_tried)
          ORDER BY c.d_leaseuntil LIMIT v_need)) cand
       ORDER BY cand.prio, cand.l_serialno LIMIT v_need) ch;
    EXIT WHEN cardinality(v_chosen) = 0;
    v_candidates := v_candidates + cardinality(v_chosen);
    v_held := ARRAY(SELECT u.s FROM unnest(v_chosen, v_kinds) AS u(s, k) WHERE u.k IS NULL);
    -- Only with rows to lock: with none, stale statistics made this a scan of the queue.
    IF cardinality(v_held) > 0 THEN
      v_tried := v_tried || v_held;
      v_picked := v_picked || ARRAY(
        SELECT c.l_serialno FROM tsms_send c
         WHERE c.l_serialno = ANY (v_held) AND c.d_stranded IS NULL
           AND (c.l_holder = v_holder OR c.d_leaseuntil < now())
           FOR UPDATE SKIP LOCKED);
    END IF;
    FOREACH v_kind IN ARRAY v_carriers LOOP
      v_share := (SELECT count(*) FROM unnest(v_kinds) AS u(k) WHERE u.k = v_kind);
      CONTINUE WHEN v_share = 0;
      -- The k-th fetch in flight starts behind the rows the k before it are taking, so that
      -- they neither skip each other's rows nor crowd the same pages.
      v_from := NULL;
      IF v_slot > 0 THEN
        SELECT ARRAY[c.c_priority::integer, c.l_serialno] INTO v_from FROM tsms_send c
         WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child AND c.l_carrier = v_kind
           AND c.d_stranded IS NULL AND c.l_holder IS NULL
         ORDER BY c.c_priority::integer, c.l_serialno OFFSET v_slot * v_share LIMIT 1;
      END IF;
      v_held := '{}';
      IF v_from IS NOT NULL THEN
        v_held := ARRAY(
          SELECT c.l_serialno FROM tsms_send c
           WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child AND c.l_carrier = v_kind
             AND c.d_stranded IS NULL AND c.l_holder IS NULL
             AND (c.c_priority::integer, c.l_serialno) >= (v_from[1], v_from[2])
             AND c.l_serialno <> ALL (v_tried)
           ORDER BY c.c_priority::integer, c.l_serialno LIMIT v_share
             FOR UPDATE SKIP LOCKED);
        v_tried := v_tried || v_held;
        v_picked := v_picked || v_held;
      END IF;
      CONTINUE WHEN cardinality(v_held) = v_share;
      v_held := ARRAY(
        SELECT c.l_serialno FROM tsms_send c
         WHERE c.l_pipe = v_pipe AND c.l_childpipe = v_child AND c.l_carrier = v_kind
           AND c.d_stranded IS NULL AND c.l_holder IS NULL AND c.l_serialno <> ALL (v_tried)
         ORDER BY c.c_priority::integer, c.l_serialno LIMIT v_share - cardinality(v_held)
           FOR UPDATE SKIP LOCKED);
      v_tried := v_tried || v_held;
      v_picked := v_picked || v_held;
    END LOOP;
  END LOOP;
  -- What the fetch cost, for a test or an operator who asks (SHOW sptavrel.fetch_counts):
  -- fetches, rounds, candidates looked at and rows handed out since the session began.
  v_counts := string_to_array(coalesce(nullif(current_setting('sptavrel.fetch_counts', true), ''),
                                       '0 0 0 0'), ' ')::bigint[];
  PERFORM set_config('sptavrel.fetch_counts',
                     array_to_string(ARRAY[v_counts[1] + 1, v_counts[2] + v_rounds,
                                           v_counts[3] + v_candidates,
                                           v_counts[4] + cardinality(v_picked)], ' '), false);

  RETURN QUERY
  WITH taken AS (
    UPDATE tsms_send s
       SET l_holder = v_holder, c_holderip = v_ip, c_holderpipe = v_holderpipe,
           c_holderthread = v_thread, d_leaseuntil = v_lease
     WHERE s.l_serialno = ANY (v_picked)
    RETURNING s.l_serialno, s.c_mobile, s.c_content, s.c_priority, s.d_createdate,
              s.c_addadvert, s.l_archived)
  SELECT t.l_serialno, t.c_mobile::text, t.c_content, t.c_priority::text, t.d_createdate,
         t.c_addadvert::text, t.l_archived, pg_backend_pid()
    FROM taken t
   ORDER BY t.c_priority::integer, t.l_serialno;

  -- The rows just handed out carry v_lease already; renew the holder's other rows.
  UPDATE tsms_send s SET d_leaseuntil = v_lease
   WHERE s.l_holder = v_holder AND s.d_stranded IS NULL AND s.d_leaseuntil < v_lease;
END
$$;

-- Records one submitted segment and counts it on the queue row (l_archived); p_del '1' ends the
-- message in the same transaction. A repeat of the same record (a reply lost with the
-- connection) changes nothing. Two senders that both sent one segment are told apart by the
-- gateway reference: a record of the segment with another reference raises SA001 (duplicate
-- submission), a message no longer queued and never archived at that order raises P0002.
CREATE OR REPLACE PROCEDURE pkg_sms_send.sendarchive(
    p_del text, p_serial text, p_sendserial text, p_order integer, p_content text,
    p_user text, p_serialmode integer, p_serialresidual integer, p_spseqint integer,
    p_spseqstr text, p_adcontent text, p_splitcount integer, p_spstatus text, p_casue text,
    p_sprptcode text)
-- Every statement finds its row by key, whatever the statistics say.
LANGUAGE plpgsql SET enable_seqscan = off AS $$
DECLARE
  v_serial bigint := sms_decimal('p_serial', p_serial);
  v_reference text := coalesce(p_spseqstr, '');
BEGIN
  IF p_order IS NULL THEN
    RAISE EXCEPTION 'p_order is missing' USING ERRCODE = '22023';
  END IF;
  -- One statement takes the queue row's pipe and mobile and makes the record; the queue row is
  -- then counted or removed. Nothing inserted: the row is gone, or the segment has its record.
  INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_mobile, c_content,
                         c_user, c_spseq1, c_adcontent, l_splitcount, l_serialmode,
                         l_serialresidual, l_spseqint, c_spstatus, c_casue, c_sprptcode)
  SELECT v_serial, p_order, s.l_pipe, s.l_childpipe, s.c_mobile, coalesce(p_content, ''),
         coalesce(p_user, ''), v_reference, coalesce(p_adcontent, ''), coalesce(p_splitcount, 1),
         coalesce(p_serialmode, 0), coalesce(p_serialresidual, 0), coalesce(p_spseqint, 0),
         coalesce(p_spstatus, ''), coalesce(p_casue, ''), coalesce(p_sprptcode, '')
    FROM tsms_send s WHERE s.l_serialno = v_serial
  ON CONFLICT (l_serialno, l_order) DO NOTHING;
  IF NOT FOUND THEN
    PERFORM sms_archived_as(v_serial, p_order, v_reference,
                            NOT EXISTS (SELECT 1 FROM tsms_send s WHERE s.l_serialno = v_serial));
  ELSIF p_del IS DISTINCT FROM '1' THEN
    UPDATE tsms_send s SET l_archived = s.l_archived + 1 WHERE s.l_serialno = v_serial;
  END IF;
  -- A stranded message stays queued for the operator even when its later segments, sent before
  -- the refusal was known, end it: the marker and its cause are all that tells what went wrong.
  IF p_del = '1' THEN
    DELETE FROM tsms_send s WHERE s.l_serialno = v_serial AND s.d_stranded IS NULL;
  END IF;
END
$$;

-- A segment archived before: the same reference is this sender's own repeat; another one, or
-- (for a message no longer queued) none at all, is raised.
CREATE OR REPLACE FUNCTION sms_archived_as(p_serial bigint, p_order integer, p_reference text,
                                           p_gone boolean) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  v_reference text;
BEGIN
  SELECT t.c_spseq1 INTO v_reference FROM tsms_sent t
   WHERE t.l_serialno = p_serial AND t.l_order = p_order;
  IF NOT FOUND AND p_gone THEN
    RAISE EXCEPTION 'message % is not in the queue', p_serial USING ERRCODE = 'P0002';
  END IF;
  IF v_reference IS DISTINCT FROM p_reference THEN
    RAISE EXCEPTION 'segment % of message % is archived already with reference "%"',
      p_order, p_serial, v_reference USING ERRCODE = 'SA001';
  END IF;
END
$$;

-- The archived segments of one message, for a sender that goes on with it: their texts tell
-- whether the message still prepares into the same segments.
CREATE OR REPLACE FUNCTION pkg_sms_send.getarchivedsegments(p_serial text)
RETURNS TABLE (l_order integer, c_content text)
LANGUAGE sql STABLE AS $$
  SELECT t.l_order, t.c_content FROM tsms_sent t
   WHERE t.l_serialno = sms_decimal('p_serial', p_serial)
   ORDER BY t.l_order
$$;

-- Leaves a queued message to the operator, with the reason; no sender is handed it again.
CREATE OR REPLACE PROCEDURE pkg_sms_send.strandsms(p_serial text, p_cause text)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE tsms_send s
     SET d_stranded = now(), d_leaseuntil = NULL, c_strandcause = left(coalesce(p_cause, ''), 200)
   WHERE s.l_serialno = sms_decimal('p_serial', p_serial);
END
$$;

-- Ends a sender's own earlier session that still holds its lock after the sender reconnected,
-- but only when the backend is that very session (same start and application name: a pid can
-- be reused). True when nothing of that session is left.
CREATE OR REPLACE FUNCTION pkg_sms_send.endstalesession(p_pid integer, p_backendstart bigint,
                                                        p_appname text) RETURNS boolean
LANGUAGE plpgsql AS $$
BEGIN
  IF p_pid IS NULL OR p_pid = pg_backend_pid() THEN
    RETURN true;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_stat_activity a
                  WHERE a.pid = p_pid AND a.application_name = p_appname
                    AND (extract(epoch FROM a.backend_start) * 1000000)::bigint = p_backendstart)
  THEN
    RETURN true;
  END IF;
  RETURN pg_terminate_backend(p_pid, 5000);
END
$$;

-- The status worker a session fetches for: its setting sptavrel.status_holder, '' without one.
CREATE OR REPLACE FUNCTION sms_status_holder() RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT left(coalesce(current_setting('sptavrel.status_holder', true), ''), 64)
$$;

-- How long a segment asked about `p_polls` times before is put off when it is asked again:
-- `p_first` (StatusPollSeconds, 10 s), doubling with each poll up to `p_last`
-- (StatusPollMaxSeconds, 600 s). The callers read the two parameters once per call, not per row.
CREATE OR REPLACE FUNCTION sms_status_backoff(p_polls integer, p_first interval, p_last interval)
RETURNS interval
LANGUAGE sql IMMUTABLE AS $$
  SELECT least(p_first * power(2, least(greatest(coalesce(p_polls, 0), 0), 20)), p_last)
$$;

-- Segments of the pipe accepted within the last p_inday days that still carry p_rptcode and are
-- due for a poll, a page of at most 1,000, oldest due first. Each is put off by its next step at
-- once (d_nextpoll, l_polls): a segment the gateway has no status for yet then costs nothing more
-- until that step is over, and one it has a status for leaves the waiting set with its report.
-- The page is leased to the session's status worker (c_statusholder, d_statuslease, for
-- StatusLeaseSeconds, 120): the status workers of several hosts take disjoint pages, a worker
-- whose page takes longer than a step is not overtaken, and the page of a host that died is
-- handed to the others once the lease has run out. A worker is handed its own leased segments
-- again (after a reconnection, say). Rows another fetch is taking are skipped, not waited for.
-- Segments past those days are not asked about: a fetch that meets them puts them off for a day,
-- so they cost nothing meanwhile and a longer window (a larger InDay) still finds them.
CREATE OR REPLACE FUNCTION pkg_sms_send.getunsignstatussms(
    p_pipe text, p_rptcode text, p_inday integer)
RETURNS TABLE (l_sendserial bigint, c_spseq1 text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
DECLARE
  v_pipe integer := sms_integer('p_pipe', p_pipe);
  v_since timestamp := localtimestamp - make_interval(days => coalesce(p_inday, 0));
  v_holder text := sms_status_holder();
  v_until timestamptz := now() + sms_parameter_seconds('StatusLeaseSeconds', 120);
  v_first interval := sms_parameter_seconds('StatusPollSeconds', 10);
  v_last interval := sms_parameter_seconds('StatusPollMaxSeconds', 600);
BEGIN
  UPDATE tsms_sent t SET d_nextpoll = now() + interval '1 day'
   WHERE t.l_sendserial IN (
     SELECT o.l_sendserial FROM tsms_sent o
      WHERE o.l_pipe = v_pipe AND o.c_sprptcode = p_rptcode AND o.d_nextpoll <= now()
        AND o.d_senddate < v_since
      LIMIT 1000
        FOR UPDATE SKIP LOCKED);
  RETURN QUERY
  WITH page AS (
    SELECT t.l_sendserial FROM tsms_sent t
     WHERE t.l_pipe = v_pipe AND t.c_sprptcode = p_rptcode AND t.d_nextpoll <= now()
       AND t.d_senddate >= v_since
       AND (t.d_statuslease IS NULL OR t.d_statuslease <= now() OR t.c_statusholder = v_holder)
     ORDER BY t.d_nextpoll, t.l_sendserial
     LIMIT 1000
       FOR UPDATE SKIP LOCKED),
  leased AS (
    UPDATE tsms_sent t
       SET d_nextpoll = now() + sms_status_backoff(t.l_polls, v_first, v_last),
           l_polls = t.l_polls + 1, c_statusholder = v_holder, d_statuslease = v_until
      FROM page WHERE t.l_sendserial = page.l_sendserial
    RETURNING t.l_sendserial, t.c_spseq1::text AS c_spseq1)
  SELECT d.l_sendserial, d.c_spseq1 FROM leased d ORDER BY d.l_sendserial;
END
$$;

-- Milliseconds until the first segment of the pipe that waits for its status is due for a poll
-- (0 when one is due now), NULL when none waits: how long the status worker may pause.
CREATE OR REPLACE FUNCTION pkg_sms_send.nextstatuspoll(p_pipe text, p_rptcode text)
RETURNS TABLE (n_millis bigint)
LANGUAGE plpgsql STABLE SET enable_seqscan = off AS $$
DECLARE
  v_pipe integer := sms_decimal('p_pipe', p_pipe);
  v_due timestamptz;
BEGIN
  SELECT t.d_nextpoll INTO v_due FROM tsms_sent t
   WHERE t.l_pipe = v_pipe AND t.c_sprptcode = p_rptcode
   ORDER BY t.d_nextpoll LIMIT 1;
  -- A segment never asked about is due since '-infinity'.
  RETURN QUERY SELECT CASE WHEN v_due IS NULL THEN NULL
                           WHEN v_due <= now() THEN 0::bigint
                           ELSE ceil(extract(epoch FROM v_due - now()) * 1000)::bigint
                      END;
END
$$;

-- The segments of a comma list of l_sendserial that the session's status worker holds.
CREATE OR REPLACE FUNCTION sms_held_status_rows(p_sendserials text) RETURNS SETOF bigint
LANGUAGE sql STABLE AS $$
  SELECT t.l_sendserial FROM tsms_sent t
   WHERE t.l_sendserial = ANY (
     SELECT btrim(item)::numeric::bigint
       FROM unnest(string_to_array(coalesce(p_sendserials, ''), ',')) item
      -- The CASE keeps the cast from items that are not numbers, which are skipped.
      WHERE CASE WHEN btrim(item) ~ '^[+-]?[0-9]+$'
                 THEN btrim(item)::numeric BETWEEN -9223372036854775808 AND 9223372036854775807
                 ELSE false END)
     AND t.c_statusholder = sms_status_holder()
$$;

-- Puts segments (a comma list of l_sendserial) off by one more step of their back-off, for a
-- caller that wants them asked about later than the fetch's own put-off. Only the rows the
-- session's status worker holds: a row whose lease ran out and that another worker took is that
-- worker's to settle.
CREATE OR REPLACE PROCEDURE pkg_sms_send.postponeStatusPoll(p_sendserials text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
DECLARE
  v_first interval := sms_parameter_seconds('StatusPollSeconds', 10);
  v_last interval := sms_parameter_seconds('StatusPollMaxSeconds', 600);
BEGIN
  UPDATE tsms_sent t
     SET d_nextpoll = now() + sms_status_backoff(t.l_polls, v_first, v_last),
         l_polls = t.l_polls + 1
   WHERE t.l_sendserial IN (SELECT sms_held_status_rows(p_sendserials));
END
$$;

-- Hands back segments of the session's status worker that it did not ask about (it was stopped)
-- or whose status it could not write: due again at once, for any worker, as if that fetch had not
-- handed them out.
CREATE OR REPLACE PROCEDURE pkg_sms_send.releaseStatusPolls(p_sendserials text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
BEGIN
  UPDATE tsms_sent t
     SET d_nextpoll = now(), l_polls = greatest(t.l_polls - 1, 0), c_statusholder = '',
         d_statuslease = NULL
   WHERE t.l_sendserial IN (SELECT sms_held_status_rows(p_sendserials));
END
$$;

CREATE OR REPLACE PROCEDURE pkg_sms_send.getpublisheddate(OUT p_publisheddate text)
LANGUAGE plpgsql AS $$
BEGIN
  p_publisheddate := sms_published_date('pkg_sms_send');
END
$$;
