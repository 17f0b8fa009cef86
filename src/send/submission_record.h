// What a send worker writes into its journal about one segment: everything the archive call
// will need before the gateway is asked, the gateway's answer right after, and that the archive
// record is committed. Encoded as plain length-prefixed fields; a reply record written before
// replies could be held has no held field and reads as not held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  bool Accepted = false;
  bool CallFailed = false;  // no reply at all: Reply holds the failure's text
  // The gateway held the account ("hold;"): nothing was sent, the segment gets no archive
  // record and goes out again with its message.
  bool Held = false;
  std::string Reply;
};

std::string EncodeBegin(const SubmissionBegin& begin);
std::string EncodeReply(const SubmissionReply& reply);
std::string EncodeDone(const SubmissionKey& key);
// nullopt for a payload that is not a whole record of its kind.
std::optional<SubmissionBegin> DecodeBegin(std::string_view payload);
std::optional<SubmissionReply> DecodeReply(std::string_view payload);
std::optional<SubmissionKey> DecodeDone(std::string_view payload);

}  // namespace sptavrel
