#!/usr/bin/env bash
# Replies wait in the journals (the database stopped), the host is killed, and every journal is
# damaged (garbage_first) before the next start (tests/faults/journal_damaged_lib.sh).
set -uo pipefail
. "$(dirname "$0")/journal_damaged_lib.sh"
journal_damaged_scenario journal_garbage_first garbage_first
