/*
 * Turns journal records into bytes and back. Encoders chain calls on a Writer and take its string;
 * decoders pull the same fields in the same order through a Reader. A failed read is remembered,
 * so a decoder tests Whole() once, after the last field. The order of the calls is the format: a
 * field moved on one side must move on the other.
 */
#include "src/ledger/submission_record.h"

#include "src/contracts/gateway_replies.h"

namespace sptavrel {
namespace {

// Room for a record's fixed fields at once, and for each text as it comes, instead of the string
// growing a byte at a time.
class Writer {
 public:
  Writer() { out_.reserve(128); }
  // Shifts instead of copying memory, so the bytes do not depend on the machine's byte order: 258
  // is written 02 01 and six zero bytes. A negative value goes out as two's complement.
  Writer& Int(int64_t v) {
    for (int i = 0; i < 8; ++i)
      out_.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff));
    return *this;
  }
  Writer& Text(const std::string& s) {
    out_.reserve(out_.size() + 8 + s.size() + 64);
    Int(static_cast<int64_t>(s.size()));
    out_.append(s);
    return *this;
  }
  // Order is widened to 8 bytes, which makes a key 16 bytes long; LeadingKey counts on that.
  Writer& Key(const SubmissionKey& k) { return Int(k.Serial).Int(k.Order); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads fields back; a field past the end makes the whole record invalid.
class Reader {
 public:
  // Keeps a view, so the payload must outlive the Reader; Text returns copies, so decoded records
  // need no such care.
  explicit Reader(std::string_view in) : in_(in) {}
  int64_t Int() {
    // pos_ never passes in_.size(), so the subtraction cannot wrap. After one failure later reads
    // return 0 and do not move.
    if (in_.size() - pos_ < 8 || !ok_) return Fail();
    uint64_t v = 0;
    // Without the unsigned char a byte of 0x80 or more could spread its sign over the higher bits.
    for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(in_[pos_ + i])} << (8 * i);
    pos_ += 8;
    return static_cast<int64_t>(v);
  }
  std::string Text() {
    const int64_t n = Int();
    // The length is checked against what is left before anything is copied, so a damaged one
    // cannot ask for a huge string. Zero is valid and gives an empty text.
    if (!ok_ || n < 0 || static_cast<uint64_t>(n) > in_.size() - pos_) {
      Fail();
      return {};
    }
    std::string s(in_.substr(pos_, static_cast<size_t>(n)));
    pos_ += static_cast<size_t>(n);
    return s;
  }
  SubmissionKey Key() {
    SubmissionKey k;
    k.Serial = Int();
    k.Order = static_cast<int32_t>(Int());
    return k;
  }
  // Bytes left over make a record as invalid as missing ones.
  bool Whole() const { return ok_ && pos_ == in_.size(); }
  bool AtEnd() const { return pos_ == in_.size(); }

 private:
  int64_t Fail() {
    ok_ = false;
    return 0;
  }
  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string EncodeBegin(const SubmissionBegin& b) {
  return Writer()
      .Key(b.Key)
      .Int(b.Last)
      .Int(b.PipeNo)
      .Int(b.SplitCount)
      .Int(b.Resend)
      .Text(b.Mobile)
      .Text(b.Content)
      .Text(b.User)
      .Text(b.AdvertText)
      .Take();
}

std::string EncodeOutcome(const SubmissionReply& r) {
  return Writer()
      .Key(r.Key)
      .Int(static_cast<int64_t>(r.Result.What))
      .Int(r.Result.NoReply)
      .Text(r.Result.Reference)
      .Text(r.Result.Cause)
      .Text(r.Result.Reply)
      .Take();
}

// The held field follows only when it is set, as the versions that wrote this form did.
std::string EncodeLegacyReply(const SubmissionKey& key, bool accepted, bool call_failed,
                              const std::string& reply, bool held) {
  Writer w;
  w.Key(key).Int(accepted).Int(call_failed).Text(reply);
  if (held) w.Int(1);
  return w.Take();
}

std::string EncodeDone(const SubmissionKey& key, std::optional<int64_t> settled_micros,
                       bool unrecorded) {
  Writer w;
  w.Key(key);
  // Fields are known by position alone, so an unrecorded segment without a time still writes 0 in
  // the time's place. Payloads are thus 16, 24 or 32 bytes long.
  if (settled_micros || unrecorded) w.Int(settled_micros.value_or(0));
  if (unrecorded) w.Int(1);
  return w.Take();
}

std::optional<SubmissionKey> LeadingKey(std::string_view payload) {
  if (payload.size() < 16) return std::nullopt;
  Reader r(payload.substr(0, 16));
  return r.Key();
}

std::optional<SubmissionBegin> DecodeBegin(std::string_view payload) {
  Reader r(payload);
  SubmissionBegin b;
  b.Key = r.Key();
  b.Last = r.Int() != 0;
  b.PipeNo = static_cast<int32_t>(r.Int());
  b.SplitCount = static_cast<int32_t>(r.Int());
  b.Resend = r.Int() != 0;
  b.Mobile = r.Text();
  b.Content = r.Text();
  b.User = r.Text();
  b.AdvertText = r.Text();
  if (!r.Whole()) return std::nullopt;
  return b;
}

std::optional<SubmissionReply> DecodeOutcome(std::string_view payload) {
  Reader r(payload);
  SubmissionReply reply;
  reply.Key = r.Key();
  const int64_t kind = r.Int();
  reply.Result.NoReply = r.Int() != 0;
  reply.Result.Reference = r.Text();
  reply.Result.Cause = r.Text();
  reply.Result.Reply = r.Text();
  // The kind is checked while still a plain integer, so a number out of range never becomes a
  // Kind. One added after Unknown would be refused here.
  if (!r.Whole() || kind < 1 || kind > static_cast<int64_t>(Outcome::Kind::Unknown))
    return std::nullopt;
  reply.Result.What = static_cast<Outcome::Kind>(kind);
  return reply;
}

// The flags say what the reply meant when it came; the reference and the cause are cut out of
// its text by the rules that made those flags.
std::optional<SubmissionReply> DecodeReply(std::string_view payload) {
  Reader r(payload);
  SubmissionReply reply;
  reply.Key = r.Key();
  const bool accepted = r.Int() != 0;
  const bool call_failed = r.Int() != 0;
  const std::string text = r.Text();
  // AtEnd comes first: reading an absent flag would fail the whole record.
  const bool held = !r.AtEnd() && r.Int() != 0;
  if (!r.Whole()) return std::nullopt;
  // A failed call outranks both other flags, and held outranks accepted. With none set, What keeps
  // its default.
  if (call_failed) {
    reply.Result = OutcomeOfFailure(text);
    return reply;
  }
  reply.Result.Reply = text;
  if (held) {
    reply.Result.What = Outcome::Kind::Held;
    reply.Result.Cause = SendCause(text);
  } else if (accepted) {
    reply.Result.What = Outcome::Kind::Accepted;
    reply.Result.Reference = SendReference(text);
  } else {
    reply.Result.Cause = SendCause(text);
  }
  return reply;
}

std::optional<SubmissionKey> DecodeDone(std::string_view payload) {
  std::optional<SubmissionDone> done = DecodeDoneRecord(payload);
  if (!done) return std::nullopt;
  return done->Key;
}

std::optional<SubmissionDone> DecodeDoneRecord(std::string_view payload) {
  Reader r(payload);
  SubmissionDone done;
  done.Key = r.Key();
  // Each optional field is read only if bytes remain. A payload of 20 bytes gets past AtEnd, fails
  // in Int and is refused by Whole.
  if (!r.AtEnd()) done.SettledMicros = r.Int();
  if (!r.AtEnd()) done.Unrecorded = r.Int() != 0;
  if (!r.Whole()) return std::nullopt;
  return done;
}

}  // namespace sptavrel
