#!/usr/bin/env bash
# The log folder is removed while the host runs: the writers make it again at their next line, so
# the exit lines still reach a file the operator can read.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin log_removed
host_start
wait_campaign_under_way
rm -rf "$FAULT_WORK/home/log"
say "log folder removed at $(archived) archived segments"
host_wait
log=$FAULT_WORK/home/log/SmsService.log
note="no log file after the removal"
[ -e "$log" ] && note="log file made again, $(wc -l <"$log") lines after the removal"
fault_end "$note"
