-- Uplink package pkg_sms_up_base: delivery reports of sent segments.

CREATE OR REPLACE PROCEDURE pkg_sms_up_base.dofail_tavrel(
    p_sendserial text, p_spstatus text, p_reporttime text, p_errorcode text, p_errormsg text,
    p_pipeno text)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM sms_record_report(p_sendserial, p_spstatus, p_reporttime, p_errorcode, p_errormsg,
                            p_pipeno);
END
$$;

-- A page of reports in one call (the status worker's batches); doFail_tavrel stays for one.
CREATE OR REPLACE PROCEDURE pkg_sms_up_base.dofail_tavrel_batch(
    p_sendserial text[], p_spstatus text[], p_pipeno text)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM sms_record_reports(p_sendserial, p_spstatus, p_pipeno);
END
$$;

CREATE OR REPLACE PROCEDURE pkg_sms_up_base.getpublisheddate(OUT p_publisheddate text)
LANGUAGE plpgsql AS $$
BEGIN
  p_publisheddate := sms_published_date('pkg_sms_up_base');
END
$$;
