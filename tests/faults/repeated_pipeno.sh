#!/usr/bin/env bash
# Tavrel.ini holds a copy of its pipe's section under another name (the same PipeNo). The copy
# gets no send workers and is logged, so the pipe's queue is not served twice.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin repeated_pipeno
ini=$FAULT_WORK/home/Tavrel.ini
sed 's/^\[PipeSet1\]$/[PipeSet3]/' "$ini" >>"$ini"
host_start
host_wait
note="copy not logged"
grep -q "Tavrel.ini: PipeSet3 repeats PipeNo 1; it gets no send workers" \
  "$FAULT_WORK/home/log/SmsService.log" && note="copy logged, no workers"
fault_end "$note"
