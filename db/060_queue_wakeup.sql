-- A queued message wakes the send workers of its pipe at once, instead of after their fetch
-- pause: every INSERT into the queue notifies the channel sptavrel_queue_N of each child pipe N
-- it added rows of this channel (l_pipe 44) for, once per statement however many rows it added
-- (a 10,000-row load is one notice per pipe). The payload is that statement's row count for the
-- pipe. A worker that listens fetches at once; one that does not (or missed it while its
-- connection was down) still fetches after its pause.
CREATE OR REPLACE FUNCTION sms_queue_notify() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  queued record;
BEGIN
  FOR queued IN
    SELECT l_childpipe, count(*) AS n FROM inserted WHERE l_pipe = 44 GROUP BY l_childpipe
  LOOP
    PERFORM pg_notify('sptavrel_queue_' || queued.l_childpipe, queued.n::text);
  END LOOP;
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER tsms_send_queued
  AFTER INSERT ON tsms_send REFERENCING NEW TABLE AS inserted
  FOR EACH STATEMENT EXECUTE FUNCTION sms_queue_notify();
