#!/usr/bin/env bash
# Values longer than their archive columns: long-mode texts of 2,100 characters and a login name
# of 51. Each is cut to its column in the record; every segment is sent once and archived.
set -uo pipefail
FAULT_USE_LONG=7 FAULT_LONG_MODE=true FAULT_LENGTHS=${FAULT_LENGTHS:-20,2100}
. "$(dirname "$0")/lib.sh"
FAULT_LOGIN=$(printf 'u%.0s' $(seq 1 51))
fault_begin oversize_values
host_start
host_wait
fault_end "$(q "SELECT count(*) FROM tsms_sent WHERE char_length(c_content) = 2000") records cut to 2000 characters"
