# A damaged journal before the next start. The host sends; the database is stopped, so the
# replies wait in the journals (synced at the archive's first failure); the host is killed; every
# journal is then damaged the same way, and the host started again with the database back:
#
#   journal_damaged_scenario NAME garbage_first|garbage_middle|cut_half
# garbage_first: 16 bytes of garbage before each journal's first pending record;
# garbage_middle: 16 bytes over the middle of its pending records;
# cut_half: each journal cut to half its length.
#
# Every damaged journal must be told in one line and set aside, and nothing sent twice: the rows of
# its worker's holder that its intact records do not settle are left stranded ("outcome unknown:
# journal damaged"), so some messages stay queued (FAULT_ALLOW_LEFT), and the gateway may have
# accepted segments of them that have no archive row (their count is allowed beside the calls in
# doubt). A cut that falls after the position the database was told of a journal cannot be told
# from a clean end: the accepted segments whose records it took are sent again; the scenario counts
# them from the journals before the start and expects exactly that many repeats.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

journal_damaged_scenario() {
  local name=$1 mode=$2
  FAULT_ALLOW_LEFT=1
  fault_begin "$name"
  host_start
  wait_campaign_under_way
  local known
  known=$(sql "SELECT string_agg(c_threadno || ':' || l_generation || ':' || l_position, ' ')
                 FROM tsms_journal")
  "$FAULT_REPO/scripts/pg-tmp" stop "$FAULT_WORK/pg" >/dev/null 2>&1
  sleep 3
  host_kill
  say "database stopped with replies in the journals, host killed; positions known: $known"
  eval "$("$FAULT_REPO/scripts/pg-tmp" start "$FAULT_WORK/pg" 2>/dev/null)"
  local damaged=0 detected=0 expected_repeats=0 f worker told at bytes generation position known_gen
  for f in "$FAULT_WORK"/home/state/send-1-*.journal; do
    worker=${f##*/send-1-}
    worker=${worker%.journal}
    position=$(sql "SELECT l_position FROM tsms_journal WHERE c_threadno = '$worker'")
    known_gen=$(sql "SELECT l_generation FROM tsms_journal WHERE c_threadno = '$worker'")
    cp "$f" "$FAULT_WORK/uncut.$worker"
    told=$(python3 "$FAULT_REPO/tests/faults/journal_tool.py" damage "$f" "$mode" 2>&1) || {
      say "cannot damage $f: $told"; exit 1; }
    [ -n "$told" ] || continue
    damaged=$((damaged + 1))
    read -r at bytes generation <<<"$told"
    # A cut is seen when the whole records before it end before what the database knows of the
    # journal, in its generation; a journal written anew since is not compared.
    if [ "$mode" = cut_half ] && { [ -z "$position" ] || [ "$generation" -gt "$known_gen" ] ||
                                   { [ "$generation" = "$known_gen" ] && [ "$at" -ge "$position" ]; }; }; then
      # Not seen: what the cut took goes out again.
      local lost
      lost=$(python3 "$FAULT_REPO/tests/faults/journal_tool.py" lost "$FAULT_WORK/uncut.$worker" \
               "$at")
      expected_repeats=$((expected_repeats + lost))
      say "journal of worker $worker cut after byte $at, not before its known position" \
          "${position:-none} (generation $generation, known ${known_gen:-none}): $lost accepted" \
          "segments lost with it"
    else
      detected=$((detected + 1))
      say "journal of worker $worker damaged at $at ($bytes bytes; known position ${position:-none})"
    fi
  done
  host_start
  host_wait
  local lines stranded left_segments
  lines=$(grep -c "journal $FAULT_WORK/home/state/send-1-[0-9]*\.journal is damaged: " \
            "$FAULT_WORK/home/log/SmsService.log")
  stranded=$(q "SELECT count(*) FROM tsms_send WHERE c_strandcause = 'outcome unknown: journal damaged'")
  left_segments=$(q "SELECT coalesce(sum(e.segments), 0) FROM fault_enqueued e
                      JOIN tsms_send s USING (l_serialno)")
  say "$damaged journals damaged, $detected of them seen as damaged: $lines damage lines;" \
      "$stranded rows left in doubt ($left_segments segments); repeats expected $expected_repeats"
  FAULT_EXTRA_UNRECORDED=$left_segments
  local repeats
  repeats=$(sim_total repeatedPairs)
  [ "$lines" = "$detected" ] || FAULT_FAIL_REASON="$lines damage lines for $detected damaged journals"
  FAULT_MAX_REPEATS=$expected_repeats
  [ "$repeats" = "$expected_repeats" ] ||
    FAULT_FAIL_REASON="$repeats repeats, $expected_repeats expected"
  fault_end "$mode: $damaged journals damaged, $lines told; $stranded rows in doubt; $repeats repeated ($expected_repeats lost by cuts after the known position)"
}
