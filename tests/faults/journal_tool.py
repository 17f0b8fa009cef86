#!/usr/bin/env python3
"""Looks into and damages send journals for the fault scenarios (the format of
src/journal/journal_format.h: masked CRC32C, length, type, payload; begin, outcome and done
payloads start with the segment's serial and order).

  journal_tool.py damage FILE garbage_first|garbage_middle|cut_half
      damages FILE; prints "OFFSET BYTES GENERATION" of the damage (for the cut: where the whole
      records before the cut end, and the bytes after that), or nothing when FILE has no pending
      record to put garbage before
  journal_tool.py lost FILE CUT
      the segments still pending in FILE, accepted, whose records lie at CUT or after it: what a
      cut there takes without a trace, to be sent again
"""
import struct
import sys

BEGIN, REPLY, DONE, OUTCOME, HEADER = 1, 2, 3, 4, 5
ACCEPTED = 1
GARBAGE = b"garbage: 16 b..!"


def records(data):
    pos = 0
    while pos + 9 <= len(data):
        length = struct.unpack_from("<I", data, pos + 4)[0]
        kind = data[pos + 8]
        if pos + 9 + length > len(data):
            break
        yield pos, kind, data[pos + 9:pos + 9 + length]
        pos += 9 + length


def key(payload):
    return struct.unpack_from("<qq", payload, 0)


def pending(data):
    """Offsets of the begin and outcome records of segments not done, by key."""
    begun, answered = {}, {}
    for pos, kind, payload in records(data):
        if kind == BEGIN:
            begun[key(payload)] = pos
            answered.pop(key(payload), None)
        elif kind == OUTCOME:
            if struct.unpack_from("<q", payload, 16)[0] == ACCEPTED:
                answered[key(payload)] = pos
        elif kind == DONE:
            begun.pop(key(payload), None)
            answered.pop(key(payload), None)
    return begun, answered


def generation(data):
    for pos, kind, payload in records(data):
        return struct.unpack_from("<Q", payload, 0)[0] if pos == 0 and kind == HEADER else 0
    return 0


def damage(path, mode):
    with open(path, "rb") as f:
        data = f.read()
    begun, _ = pending(data)
    if mode == "cut_half":
        cut = len(data) // 2
        whole = max([pos + 9 + len(p) for pos, _, p in records(data) if pos + 9 + len(p) <= cut],
                    default=0)
        out, told = data[:cut], (whole, len(data) - whole)
    elif not begun:
        return
    elif mode == "garbage_first":
        at = min(begun.values())
        out, told = data[:at] + GARBAGE + data[at:], (at, len(GARBAGE))
    else:  # garbage_middle: over the middle of the pending records
        first = min(begun.values())
        at = first + (len(data) - first) // 2
        out, told = data[:at] + GARBAGE + data[at + len(GARBAGE):], (at, len(GARBAGE))
    with open(path, "wb") as f:
        f.write(out)
    print(*told, generation(data))


def lost(path, cut):
    with open(path, "rb") as f:
        data = f.read()
    begun, answered = pending(data)
    # A begin before the cut with its outcome after it is a call in doubt: archived as failed.
    print(sum(1 for k in answered if begun.get(k, -1) >= cut))


if __name__ == "__main__":
    if sys.argv[1] == "damage":
        damage(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "lost":
        lost(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command " + sys.argv[1])
