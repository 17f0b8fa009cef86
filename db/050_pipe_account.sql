-- The gateway account of each child pipe as its send workers last saw it: the balance GetInfo
-- gave and when, and whether the gateway holds the account (its Sends answered "hold;"), with
-- the cause. The workers write it after every sign-in and every hold or resumption; `smshost
-- stats` reads it, since the library's own state cannot be asked from another process.
-- Loading this file again changes nothing.

CREATE TABLE IF NOT EXISTS tsms_pipe_account (
  l_childpipe integer PRIMARY KEY,
  c_balance   varchar(50) NOT NULL DEFAULT '',
  d_checked   timestamptz,
  b_held      boolean NOT NULL DEFAULT false,
  c_cause     varchar(200) NOT NULL DEFAULT ''
);

-- p_checked '1': p_balance was just read, and d_checked becomes now; '0': only the hold changed
-- (balance and d_checked stay). p_held '1' holds the account with p_cause, '0' clears the hold,
-- '' leaves it as it is (a worker that signed in without learning anything of it).
CREATE OR REPLACE PROCEDURE pkg_sms_send.setpipeaccount(p_childpipe text, p_checked text,
                                                       p_balance text, p_held text,
                                                       p_cause text)
LANGUAGE plpgsql AS $$
DECLARE
  v_pipe integer := sms_integer('p_childPipe', p_childpipe);
  v_checked boolean := p_checked IS NOT DISTINCT FROM '1';
  v_change boolean := p_held IN ('0', '1');
  v_held boolean := p_held IS NOT DISTINCT FROM '1';
  v_cause text := CASE WHEN v_held THEN left(coalesce(p_cause, ''), 200) ELSE '' END;
  v_balance text := left(coalesce(p_balance, ''), 50);
BEGIN
  INSERT INTO tsms_pipe_account AS a (l_childpipe, c_balance, d_checked, b_held, c_cause)
  VALUES (v_pipe, CASE WHEN v_checked THEN v_balance ELSE '' END,
          CASE WHEN v_checked THEN now() END, v_held, v_cause)
  ON CONFLICT (l_childpipe) DO UPDATE
     SET c_balance = CASE WHEN v_checked THEN v_balance ELSE a.c_balance END,
         d_checked = CASE WHEN v_checked THEN now() ELSE a.d_checked END,
         b_held = CASE WHEN v_change THEN v_held ELSE a.b_held END,
         c_cause = CASE WHEN v_change THEN v_cause ELSE a.c_cause END;
END
$$;

-- Whether the pipe's workers wait for their gateway (it could not be reached, or answered "not
-- now"), since when, and what it last answered. Columns added to a table made before them.
ALTER TABLE tsms_pipe_account ADD COLUMN IF NOT EXISTS d_gatewayaway timestamptz;
ALTER TABLE tsms_pipe_account ADD COLUMN IF NOT EXISTS c_gatewaycause varchar(200) NOT NULL
  DEFAULT '';

-- p_away '1': the gateway is away with p_cause (since the first such call of an outage); '0': it
-- answers again.
CREATE OR REPLACE PROCEDURE pkg_sms_send.setpipegateway(p_childpipe text, p_away text,
                                                       p_cause text)
LANGUAGE plpgsql AS $$
DECLARE
  v_pipe integer := sms_integer('p_childPipe', p_childpipe);
  v_away boolean := p_away IS NOT DISTINCT FROM '1';
  v_cause text := CASE WHEN v_away THEN left(coalesce(p_cause, ''), 200) ELSE '' END;
BEGIN
  INSERT INTO tsms_pipe_account AS a (l_childpipe, d_gatewayaway, c_gatewaycause)
  VALUES (v_pipe, CASE WHEN v_away THEN now() END, v_cause)
  ON CONFLICT (l_childpipe) DO UPDATE
     SET d_gatewayaway = CASE WHEN v_away THEN coalesce(a.d_gatewayaway, now()) END,
         c_gatewaycause = v_cause;
END
$$;
