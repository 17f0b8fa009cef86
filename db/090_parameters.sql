-- Host parameters the channel reads; an operator's own values are kept on a second load.
INSERT INTO tsms_parameter (c_item, c_value) VALUES
  ('SmsSignLen', '0'),
  ('SendLeaseSeconds', '600'),
  ('StatusPollSeconds', '10'),
  ('StatusPollMaxSeconds', '600'),
  ('StatusLeaseSeconds', '120')
ON CONFLICT (c_item) DO NOTHING;
