-- One live session per holder. A holder is registered once and keeps its id; the session that
-- fetches for it takes a session-level advisory lock on (class, id), so that a second process
-- (a service and a host started by hand, or a copied installation) cannot fetch the same rows.

-- The holder id of (address, pipe, worker) of the session's installation, locked by this
-- session. Raises SA002 when another live session holds it, SA003 when the session carries no
-- installation id (a pooler that dropped the session's settings): codes of their own, so that a
-- client tells them from a busy lock (55P03) or any other state without reading the message.
CREATE OR REPLACE FUNCTION sms_holder_take(p_clientip text, p_childpipe text, p_threadno text)
RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
  c_lock_class CONSTANT integer := 1398034002;  -- 'SPTR'
  v_instance text := coalesce(current_setting('sptavrel.instance', true), '');
  v_id integer;
  v_pid integer;
  v_app text;
BEGIN
  IF v_instance = '' THEN
    RAISE EXCEPTION 'the session carries no installation id (sptavrel.instance): a connection '
                    'pooler in transaction mode cannot keep a holder''s session; connect to the '
                    'server directly or pool by session' USING ERRCODE = 'SA003';
  END IF;
  SELECT h.l_holderid INTO v_id FROM tsms_holder h
   WHERE h.c_clientip = p_clientip AND h.c_childpipe = p_childpipe
     AND h.c_threadno = p_threadno AND h.c_instance = v_instance;
  IF v_id IS NULL THEN
    INSERT INTO tsms_holder (c_clientip, c_childpipe, c_threadno, c_instance)
    VALUES (p_clientip, p_childpipe, p_threadno, v_instance)
    ON CONFLICT ON CONSTRAINT tsms_holder_uq DO NOTHING
    RETURNING l_holderid INTO v_id;
    IF v_id IS NULL THEN
      SELECT h.l_holderid INTO v_id FROM tsms_holder h
       WHERE h.c_clientip = p_clientip AND h.c_childpipe = p_childpipe
         AND h.c_threadno = p_threadno AND h.c_instance = v_instance;
    END IF;
  END IF;
  -- The setting remembers the lock for the session, so that it is taken once, not per fetch.
  IF current_setting('sptavrel.holder_lock', true) IS DISTINCT FROM v_id::text THEN
    IF NOT pg_try_advisory_lock(c_lock_class, v_id) THEN
      SELECT l.pid, a.application_name INTO v_pid, v_app
        FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid
       WHERE l.locktype = 'advisory' AND l.database = (SELECT d.oid FROM pg_database d
                                                         WHERE d.datname = current_database())
         AND l.classid::bigint = c_lock_class
         AND l.objid::bigint = v_id AND l.objsubid = 2 AND l.granted
       LIMIT 1;
      RAISE EXCEPTION 'holder %/%/% is in use by another session (backend %, application %)',
        p_clientip, p_childpipe, p_threadno, coalesce(v_pid::text, '?'), coalesce(v_app, '?')
        USING ERRCODE = 'SA002';
    END IF;
    PERFORM set_config('sptavrel.holder_lock', v_id::text, false);
  END IF;
  RETURN v_id;
END
$$;
