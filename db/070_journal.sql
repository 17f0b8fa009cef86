-- What the database knows of each send worker's journal, so that a journal that lost records
-- can be told from one that ends where it should, and what a sender needs when a journal is
-- damaged, when it checks the archive after a reconnection, and when it starts with a new
-- installation id. The journal is the installation's (the session's sptavrel.instance), its
-- child pipe's and its worker's, whatever address the computer has.

-- l_generation: the journal file's generation (it grows each time the file is written anew);
-- l_position: its length, in that generation, when it was last synced before a commit of its
-- worker's archive records.
CREATE TABLE IF NOT EXISTS tsms_journal (
  c_instance   varchar(64) NOT NULL,
  c_childpipe  varchar(11) NOT NULL,
  c_threadno   varchar(10) NOT NULL,
  l_generation bigint NOT NULL,
  l_position   bigint NOT NULL,
  d_recorded   timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT tsms_journal_pk PRIMARY KEY (c_instance, c_childpipe, c_threadno)
);

-- The session's installation id; SA003 without one, as the holder's own function raises.
CREATE OR REPLACE FUNCTION sms_session_instance() RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_instance text := coalesce(current_setting('sptavrel.instance', true), '');
BEGIN
  IF v_instance = '' THEN
    RAISE EXCEPTION 'the session carries no installation id (sptavrel.instance)'
      USING ERRCODE = 'SA003';
  END IF;
  RETURN v_instance;
END
$$;

-- The journal's last recorded generation and position; no row when none was recorded.
CREATE OR REPLACE FUNCTION pkg_sms_send.getjournalposition(p_childpipe text, p_threadno text)
RETURNS TABLE (l_generation bigint, l_position bigint)
LANGUAGE sql STABLE AS $$
  SELECT j.l_generation, j.l_position FROM tsms_journal j
   WHERE j.c_instance = sms_session_instance()
     AND j.c_childpipe = sms_integer('p_childpipe', p_childpipe)::text
     AND j.c_threadno = btrim(coalesce(p_threadno, ''))
$$;

-- Records the journal's generation and position; sent with a window of archive records, in its
-- transaction, so the two commit together.
CREATE OR REPLACE PROCEDURE pkg_sms_send.setjournalposition(p_childpipe text, p_threadno text,
                                                            p_generation text, p_position text)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO tsms_journal AS j (c_instance, c_childpipe, c_threadno, l_generation, l_position)
  VALUES (sms_session_instance(), sms_integer('p_childpipe', p_childpipe)::text,
          btrim(coalesce(p_threadno, '')), sms_decimal('p_generation', p_generation),
          sms_decimal('p_position', p_position))
  ON CONFLICT ON CONSTRAINT tsms_journal_pk DO UPDATE
    SET l_generation = EXCLUDED.l_generation, l_position = EXCLUDED.l_position,
        d_recorded = now();
END
$$;

-- Every queue row leased to a holder of the journal (this installation, the child pipe and the
-- worker, whatever address it had), not yet stranded: stranded with p_cause when p_strand is
-- '1', else only counted. The rows' count.
CREATE OR REPLACE FUNCTION pkg_sms_send.strandleased(p_childpipe text, p_threadno text,
                                                     p_cause text, p_strand text)
RETURNS TABLE (l_rows integer)
LANGUAGE plpgsql AS $$
DECLARE
  v_holders integer[];
  v_rows integer;
BEGIN
  SELECT coalesce(array_agg(h.l_holderid), '{}') INTO v_holders FROM tsms_holder h
   WHERE h.c_instance = sms_session_instance()
     AND h.c_childpipe = sms_integer('p_childpipe', p_childpipe)::text
     AND h.c_threadno = btrim(coalesce(p_threadno, ''));
  IF p_strand = '1' THEN
    UPDATE tsms_send s
       SET d_stranded = now(), d_leaseuntil = NULL,
           c_strandcause = left(coalesce(p_cause, ''), 200)
     WHERE s.l_holder = ANY (v_holders) AND s.d_stranded IS NULL;
    GET DIAGNOSTICS v_rows = ROW_COUNT;
  ELSE
    SELECT count(*) INTO v_rows FROM tsms_send s
     WHERE s.l_holder = ANY (v_holders) AND s.d_stranded IS NULL;
  END IF;
  RETURN QUERY SELECT v_rows;
END
$$;

-- Of the segments named by two comma lists of the same length (serials and orders), those the
-- archive has no record of.
CREATE OR REPLACE FUNCTION pkg_sms_send.missingarchived(p_serials text, p_orders text)
RETURNS TABLE (l_serialno bigint, l_order integer)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_serials bigint[] := string_to_array(coalesce(p_serials, ''), ',')::bigint[];
  v_orders integer[] := string_to_array(coalesce(p_orders, ''), ',')::integer[];
BEGIN
  IF cardinality(v_serials) IS DISTINCT FROM cardinality(v_orders) THEN
    RAISE EXCEPTION 'p_serials and p_orders name % and % segments',
      cardinality(v_serials), cardinality(v_orders) USING ERRCODE = '22023';
  END IF;
  RETURN QUERY
  SELECT k.serial, k.ord FROM unnest(v_serials, v_orders) AS k(serial, ord)
   WHERE NOT EXISTS (SELECT 1 FROM tsms_sent t
                      WHERE t.l_serialno = k.serial AND t.l_order = k.ord)
   ORDER BY k.serial, k.ord;
END
$$;

-- Holders of this address that belong to other installations than p_instance: per
-- installation, its workers, the queue rows still leased to them and when the last lease ends
-- (as text in the server's ISO form, empty when none is leased).
CREATE OR REPLACE FUNCTION pkg_sms_send.otherholders(p_clientip text, p_instance text)
RETURNS TABLE (c_instance text, c_workers text, l_leased bigint, c_leaseuntil text)
LANGUAGE sql STABLE AS $$
  SELECT h.c_instance::text,
         string_agg(DISTINCT 'pipe ' || h.c_childpipe || ' worker ' || h.c_threadno, ', '),
         count(s.l_serialno),
         coalesce(to_char(max(s.d_leaseuntil), 'YYYY-MM-DD HH24:MI:SS TZ'), '')
    FROM tsms_holder h
    LEFT JOIN tsms_send s ON s.l_holder = h.l_holderid AND s.d_stranded IS NULL
   WHERE h.c_clientip = coalesce(p_clientip, '') AND h.c_instance <> coalesce(p_instance, '')
   GROUP BY h.c_instance
   ORDER BY max(h.d_created) DESC
$$;

-- A segment a journal settled and the archive lost (a failover to a standby that never got it),
-- archived again from the journal. While its message is queued, as sendArchive records it; once
-- the message is gone (a later segment of it was archived again first and ended it), the record
-- is made all the same, with the child pipe and mobile the journal kept, unless the segment has
-- one: the same reference is this sender's own, another raises SA001.
CREATE OR REPLACE PROCEDURE pkg_sms_send.rearchive(
    p_del text, p_serial text, p_sendserial text, p_order integer, p_content text,
    p_user text, p_serialmode integer, p_serialresidual integer, p_spseqint integer,
    p_spseqstr text, p_adcontent text, p_splitcount integer, p_spstatus text, p_casue text,
    p_sprptcode text, p_childpipe text, p_mobile text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
DECLARE
  v_serial bigint := sms_decimal('p_serial', p_serial);
BEGIN
  IF EXISTS (SELECT 1 FROM tsms_send s WHERE s.l_serialno = v_serial) THEN
    CALL pkg_sms_send.sendarchive(p_del, p_serial, p_sendserial, p_order, p_content, p_user,
                                  p_serialmode, p_serialresidual, p_spseqint, p_spseqstr,
                                  p_adcontent, p_splitcount, p_spstatus, p_casue, p_sprptcode);
    RETURN;
  END IF;
  IF p_order IS NULL THEN
    RAISE EXCEPTION 'p_order is missing' USING ERRCODE = '22023';
  END IF;
  INSERT INTO tsms_sent (l_serialno, l_order, l_childpipe, c_mobile, c_content, c_user, c_spseq1,
                         c_adcontent, l_splitcount, l_serialmode, l_serialresidual, l_spseqint,
                         c_spstatus, c_casue, c_sprptcode)
  VALUES (v_serial, p_order, sms_integer('p_childpipe', p_childpipe), coalesce(p_mobile, ''),
          coalesce(p_content, ''), coalesce(p_user, ''), coalesce(p_spseqstr, ''),
          coalesce(p_adcontent, ''), coalesce(p_splitcount, 1), coalesce(p_serialmode, 0),
          coalesce(p_serialresidual, 0), coalesce(p_spseqint, 0), coalesce(p_spstatus, ''),
          coalesce(p_casue, ''), coalesce(p_sprptcode, ''))
  ON CONFLICT (l_serialno, l_order) DO NOTHING;
  IF NOT FOUND THEN
    PERFORM sms_archived_as(v_serial, p_order, coalesce(p_spseqstr, ''), false);
  END IF;
END
$$;
