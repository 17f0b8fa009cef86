#!/usr/bin/env bash
# The log folder is removed while the host runs.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin log_removed
host_start
wait_archived $((FAULT_SEGMENTS / 5)) 90 || say "few segments archived before the fault"
rm -rf "$FAULT_WORK/home/log"
say "log folder removed at $(archived) archived segments"
host_wait
if [ -e "$FAULT_WORK/home/log/SmsService.log" ]; then
  note="log file back with $(wc -l <"$FAULT_WORK/home/log/SmsService.log") lines"
else
  note="no log file after the removal; exit lines checked on the display"
fi
FAULT_LOG_EXPECTED=0
fault_end "$note"
