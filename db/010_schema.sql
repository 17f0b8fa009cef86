-- Tables of the SMS host that this channel reads and writes. Loading this file again changes
-- nothing: every object is created only when it is missing.

CREATE SCHEMA IF NOT EXISTS pkg_sms_send;
CREATE SCHEMA IF NOT EXISTS pkg_sms_up;
CREATE SCHEMA IF NOT EXISTS pkg_sms_up_base;

CREATE TABLE IF NOT EXISTS tsms_parameter (
  c_item  varchar(100) PRIMARY KEY,
  c_value text NOT NULL DEFAULT ''
);

CREATE SEQUENCE IF NOT EXISTS tsms_send_serial_seq;

-- The queue. A row is held by one sender (address, child pipe, thread) until its lease runs
-- out; d_stranded marks a row that was partly archived and so must not be sent again.
CREATE TABLE IF NOT EXISTS tsms_send (
  l_serialno     bigint PRIMARY KEY DEFAULT nextval('tsms_send_serial_seq'),
  l_pipe         integer NOT NULL DEFAULT 44,
  l_childpipe    integer NOT NULL DEFAULT 0,
  c_mobile       varchar(32) NOT NULL DEFAULT '',
  c_content      text NOT NULL DEFAULT '',
  c_priority     varchar(9) NOT NULL DEFAULT '0' CHECK (c_priority ~ '^[0-9]{1,9}$'),
  d_createdate   timestamp NOT NULL DEFAULT localtimestamp(0),
  c_addadvert    varchar(1) NOT NULL DEFAULT '0',
  l_carrier      smallint NOT NULL DEFAULT 3 CHECK (l_carrier BETWEEN 0 AND 3),
  c_holderip     varchar(50) NOT NULL DEFAULT '',
  c_holderpipe   varchar(10) NOT NULL DEFAULT '',
  c_holderthread varchar(10) NOT NULL DEFAULT '',
  d_leaseuntil   timestamptz,
  d_stranded     timestamptz
);
ALTER SEQUENCE tsms_send_serial_seq OWNED BY tsms_send.l_serialno;

CREATE INDEX IF NOT EXISTS tsms_send_queue_idx
  ON tsms_send (l_pipe, l_childpipe, (c_priority::integer), l_serialno)
  WHERE d_stranded IS NULL;
CREATE INDEX IF NOT EXISTS tsms_send_holder_idx
  ON tsms_send (c_holderip, c_holderpipe, c_holderthread);

CREATE SEQUENCE IF NOT EXISTS tsms_sent_sendserial_seq;

-- The archive: one row per submitted segment.
CREATE TABLE IF NOT EXISTS tsms_sent (
  l_sendserial     bigint PRIMARY KEY DEFAULT nextval('tsms_sent_sendserial_seq'),
  l_serialno       bigint NOT NULL,
  l_order          integer NOT NULL,
  l_pipe           integer NOT NULL DEFAULT 44,
  l_childpipe      integer NOT NULL DEFAULT 0,
  c_mobile         varchar(32) NOT NULL DEFAULT '',
  c_content        text NOT NULL DEFAULT '',
  c_user           varchar(50) NOT NULL DEFAULT '',
  c_spseq1         varchar(100) NOT NULL DEFAULT '',
  c_adcontent      text NOT NULL DEFAULT '',
  l_splitcount     integer NOT NULL DEFAULT 1,
  l_serialmode     integer NOT NULL DEFAULT 0,
  l_serialresidual integer NOT NULL DEFAULT 0,
  l_spseqint       integer NOT NULL DEFAULT 0,
  c_spstatus       varchar(10) NOT NULL DEFAULT '',
  c_casue          varchar(200) NOT NULL DEFAULT '',
  c_sprptcode      varchar(50) NOT NULL DEFAULT '',
  c_errorcode      varchar(20) NOT NULL DEFAULT '',
  c_errormsg       varchar(20) NOT NULL DEFAULT '',
  d_senddate       timestamp NOT NULL DEFAULT localtimestamp(0),
  d_reporttime     timestamp,
  CONSTRAINT tsms_sent_segment_uq UNIQUE (l_serialno, l_order)
);
ALTER SEQUENCE tsms_sent_sendserial_seq OWNED BY tsms_sent.l_sendserial;

CREATE INDEX IF NOT EXISTS tsms_sent_waiting_idx
  ON tsms_sent (l_pipe, c_sprptcode, d_senddate);

-- Published dates of the packages, in one place, so that an upgrade (or a test of an old
-- database) changes a single function.
CREATE OR REPLACE FUNCTION sms_published_date(p_package text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE lower(p_package)
           WHEN 'pkg_sms_send' THEN '20261222'
           WHEN 'pkg_sms_up' THEN '20261222'
           WHEN 'pkg_sms_up_base' THEN '20261222'
         END
$$;

-- Lease length of a fetched row, from the host parameters.
CREATE OR REPLACE FUNCTION sms_lease_interval() RETURNS interval
LANGUAGE sql STABLE AS $$
  SELECT make_interval(secs => coalesce(
    (SELECT c_value::integer FROM tsms_parameter
      WHERE c_item = 'SendLeaseSeconds' AND c_value ~ '^[0-9]{1,9}$'), 600))
$$;

-- Text of a decimal number, or a clear error naming the parameter.
CREATE OR REPLACE FUNCTION sms_decimal(p_name text, p_value text) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF p_value IS NULL OR btrim(p_value) !~ '^[+-]?[0-9]{1,18}$' THEN
    RAISE EXCEPTION '% is not a decimal number: "%"', p_name, coalesce(p_value, 'NULL')
      USING ERRCODE = '22023';
  END IF;
  RETURN btrim(p_value)::bigint;
END
$$;

-- Outcome of a delivery report, shared by both uplink packages.
CREATE OR REPLACE FUNCTION sms_record_report(p_sendserial text, p_spstatus text,
    p_reporttime text, p_errorcode text, p_errormsg text, p_pipeno text) RETURNS void
-- Planned for the archive as it is at each call (see getunsendsms): a plan cached while the
-- archive was small scanned all of it for every report once it had grown.
LANGUAGE plpgsql SET plan_cache_mode = force_custom_plan AS $$
DECLARE
  v_sendserial bigint := sms_decimal('p_sendserial', p_sendserial);
  v_pipe bigint := sms_decimal('p_pipeno', p_pipeno);
BEGIN
  UPDATE tsms_sent t
     SET c_spstatus = coalesce(p_spstatus, ''),
         c_sprptcode = CASE p_spstatus WHEN '0' THEN 'DELIVRD' WHEN '1' THEN 'UNDELIV'
                                       ELSE t.c_sprptcode END,
         c_errorcode = coalesce(p_errorcode, ''),
         c_errormsg = coalesce(p_errormsg, ''),
         d_reporttime = CASE WHEN coalesce(p_reporttime, '') = '' THEN localtimestamp(0)
                             ELSE p_reporttime::timestamp END
   WHERE t.l_sendserial = v_sendserial AND t.l_pipe = v_pipe;
END
$$;
