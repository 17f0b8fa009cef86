#!/usr/bin/env bash
# Tavrel.ini changes under the running host: other pipes, garbage, removal.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
fault_begin ini_changed
host_start
wait_campaign_under_way
ini=$FAULT_WORK/home/Tavrel.ini
cp "$ini" "$FAULT_WORK/Tavrel.ini.orig"
FAULT_URL=http://127.0.0.1:1/nowhere write_tavrel_ini "$ini" 1
say "Tavrel.ini now names one worker and another gateway"
sleep 2
printf '[PipeSet1]\nPipeNo=x\n\377\376garbage=\n[PipeSet' >"$ini"
say "Tavrel.ini now holds garbage"
sleep 2
rm -f "$ini"
say "Tavrel.ini removed"
sleep 2
cp "$FAULT_WORK/Tavrel.ini.orig" "$ini"
say "Tavrel.ini restored at $(archived) archived segments"
host_wait
note="Tavrel.ini untouched by the host"
cmp -s "$ini" "$FAULT_WORK/Tavrel.ini.orig" || note="the host rewrote Tavrel.ini"
fault_end "$note"
