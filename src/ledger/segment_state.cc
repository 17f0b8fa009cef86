/*
 * Holds the life cycle of a segment as a constant table and looks steps up in it. Advance searches
 * the rows in turn and throws for a pair that is not listed, while the two name functions supply
 * the words of its error. Nothing here remembers a segment: the caller passes in the current state
 * and keeps the one returned.
 */
#include "src/ledger/segment_state.h"

#include <string>

namespace sptavrel {
namespace {

using S = SegmentState;
using E = SegmentEvent;

// HeldByAccount, NotDelivered and Done start no row, so a segment there can take no further step.
// Resent leads from InFlight back to itself, and FoundRecorded goes to Archived without passing
// Replied. A pair of From and On may stand here once, as Advance takes the first match.
constexpr SegmentTransition kTransitions[] = {
    {S::Leased, E::Begun, S::InFlight},           {S::InFlight, E::Answered, S::Replied},
    {S::InFlight, E::HeldBack, S::HeldByAccount}, {S::InFlight, E::Undelivered, S::NotDelivered},
    {S::InFlight, E::Doubted, S::Replied},        {S::InFlight, E::Resent, S::InFlight},
    {S::InFlight, E::FoundRecorded, S::Archived}, {S::Replied, E::Recorded, S::Archived},
    {S::Replied, E::Refused, S::Stranded},        {S::Archived, E::Settled, S::Done},
    {S::Stranded, E::Settled, S::Done},
};

}  // namespace

std::span<const SegmentTransition> SegmentTransitions() { return kTransitions; }

SegmentState Advance(SegmentState from, SegmentEvent on) {
  for (const SegmentTransition& t : kTransitions)
    if (t.From == from && t.On == on) return t.To;
  // Leased with Recorded, for example, gives "a segment leased cannot be recorded".
  throw SegmentStepError(std::string("a segment ") + StateName(from) + " cannot be " +
                         EventName(on));
}

const char* StateName(SegmentState state) {
  switch (state) {
    case S::Leased:
      return "leased";
    case S::InFlight:
      return "in flight";
    case S::HeldByAccount:
      return "held by the account";
    case S::Replied:
      return "replied";
    case S::NotDelivered:
      return "not delivered";
    case S::Archived:
      return "archived";
    case S::Stranded:
      return "stranded";
    case S::Done:
      return "done";
  }
  // Reached only by a value outside the enum; without a default label, compilers can warn of a
  // state left out above.
  return "?";
}

const char* EventName(SegmentEvent event) {
  switch (event) {
    case E::Begun:
      return "begun";
    case E::Answered:
      return "answered";
    case E::HeldBack:
      return "held back";
    case E::Undelivered:
      return "undelivered";
    case E::Doubted:
      return "doubted";
    case E::Resent:
      return "resent";
    case E::FoundRecorded:
      return "found recorded";
    case E::Recorded:
      return "recorded";
    case E::Refused:
      return "refused";
    case E::Settled:
      return "settled";
  }
  return "?";
}

}  // namespace sptavrel
