// What a send worker writes into its journal about one segment: everything the archive call
// will need before the gateway is asked, what became of the call right after, and that the
// archive record is committed. Encoded as plain length-prefixed fields.
//
// Versions: the outcome record (RecordType::kOutcome) keeps the Outcome as the gateway's reply
// was read when it came. Journals written before it hold reply records (kReply: accepted,
// failed, the reply's text and, when set, a held flag); they are still read, their reply judged
// by the flags they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/contracts/outcome.h"

namespace sptavrel {

struct SubmissionKey {
  int64_t Serial = 0;
  int32_t Order = 0;
  bool operator<(const SubmissionKey& o) const {
    return Serial != o.Serial ? Serial < o.Serial : Order < o.Order;
  }
  bool operator==(const SubmissionKey& o) const { return Serial == o.Serial && Order == o.Order; }
};

struct SubmissionBegin {
  SubmissionKey Key;
  bool Last = false;  // the message's last segment: its archive removes the queue row
  int32_t PipeNo = 0;
  int32_t SplitCount = 1;
  bool Resend = false;  // a second call for a segment whose first call's outcome is unknown
  std::string Mobile;
  std::string Content;  // as submitted: apostrophes doubled
  std::string User;
  std::string AdvertText;
};

struct SubmissionReply {
  SubmissionKey Key;
  Outcome Result;
};

// A segment whose archive record is not known to be committed.
struct PendingSubmission {
  SubmissionBegin Begin;
  std::optional<SubmissionReply> Reply;  // none: the call may or may not have reached the gateway
};

// A done record: the segment, and when it was settled (wall clock, microseconds since the
// epoch); journals of earlier versions hold the segment alone.
struct SubmissionDone {
  SubmissionKey Key;
  std::optional<int64_t> SettledMicros;
  // The segment ended without an archive record (the database refused it and its message was
  // stranded): it is never to be archived again from the journal.
  bool Unrecorded = false;
};

std::string EncodeBegin(const SubmissionBegin& begin);
std::string EncodeOutcome(const SubmissionReply& reply);
std::string EncodeDone(const SubmissionKey& key,
                       std::optional<int64_t> settled_micros = std::nullopt,
                       bool unrecorded = false);
// The key that leads the payload of every kind of record, read without the rest of it (nullopt:
// too short to hold one).
std::optional<SubmissionKey> LeadingKey(std::string_view payload);
// nullopt for a payload that is not a whole record of its kind.
std::optional<SubmissionBegin> DecodeBegin(std::string_view payload);
std::optional<SubmissionReply> DecodeOutcome(std::string_view payload);
// A reply record of the earlier form.
std::optional<SubmissionReply> DecodeReply(std::string_view payload);
std::optional<SubmissionKey> DecodeDone(std::string_view payload);
std::optional<SubmissionDone> DecodeDoneRecord(std::string_view payload);

// The earlier form of a reply record, for the tests that show such journals are still read.
std::string EncodeLegacyReply(const SubmissionKey& key, bool accepted, bool call_failed,
                              const std::string& reply, bool held);

}  // namespace sptavrel
