#include "src/journal/journal_reader.h"

#include <algorithm>

namespace sptavrel::journal {
namespace {

uint32_t Fixed32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

// A record found by looking for one after a damage is at most this long: the look costs a
// checksum over the length each offset claims, and a real segment's record is far shorter. A
// longer record after a damage is lost with it.
constexpr uint32_t kMaxFoundPayload = 1u << 20;

// The whole, intact record at `pos`, its header included, or nothing.
std::string_view RecordAt(ByteSource& bytes, size_t pos, uint32_t max_payload = kMaxPayload) {
  const size_t left = bytes.Length() - pos;
  if (left < kHeaderSize) return {};
  const char* header = bytes.At(pos, kHeaderSize).data();
  const uint32_t length = Fixed32(header + 4);
  const uint8_t type = static_cast<uint8_t>(header[8]);
  if (length > max_payload || length > left - kHeaderSize) return {};
  if (type == 0 || type > kLastType) return {};
  const std::string_view whole = bytes.At(pos, kHeaderSize + length);
  // The checksum covers the type byte and the payload, which follow each other.
  if (UnmaskCrc(Fixed32(whole.data())) != Crc32c(whole.substr(8))) return {};
  return whole;
}

// The first offset after `pos` where an intact record begins, or npos.
size_t NextRecord(ByteSource& bytes, size_t pos) {
  for (size_t at = pos + 1; at + kHeaderSize <= bytes.Length(); ++at)
    if (!RecordAt(bytes, at, kMaxFoundPayload).empty()) return at;
  return std::string_view::npos;
}

// A crash or a full disk leaves a record cut short (a header whose length runs past the end, or
// less than a header), or zeros where the data had not reached the disk.
bool LooksTorn(std::string_view tail) {
  if (tail.size() < kHeaderSize) return true;
  if (std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; })) return true;
  const uint32_t length = Fixed32(tail.data() + 4);
  const uint8_t type = static_cast<uint8_t>(tail[8]);
  return length <= kMaxPayload && length > tail.size() - kHeaderSize && type != 0 &&
         type <= kLastType;
}

void PutFixed64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

size_t WalkRecords(ByteSource& bytes, const std::function<void(const RecordView&)>& record,
                   const std::function<void(const Gap&)>& gap) {
  size_t pos = 0;
  while (pos < bytes.Length()) {
    if (const std::string_view whole = RecordAt(bytes, pos); !whole.empty()) {
      record({static_cast<RecordType>(whole[8]), whole.substr(kHeaderSize), pos, whole});
      pos += whole.size();
      continue;
    }
    const size_t next = NextRecord(bytes, pos);
    if (next == std::string_view::npos) break;
    if (gap) gap({pos, next - pos});
    pos = next;
  }
  return pos;
}

size_t WalkRecords(std::string_view bytes, const std::function<void(const RecordView&)>& record,
                   const std::function<void(const Gap&)>& gap) {
  ViewSource source(bytes);
  return WalkRecords(source, record, gap);
}

Contents ParseJournal(std::string_view bytes) {
  Contents out;
  const size_t pos = WalkRecords(
      bytes,
      [&](const RecordView& r) {
        out.records.push_back({r.type, std::string(r.payload), r.offset});
      },
      [&](const Gap& g) { out.gaps.push_back(g); });
  out.dropped_bytes = bytes.size() - pos;
  out.tail_torn = LooksTorn(bytes.substr(pos));
  if (!out.records.empty() && out.records[0].offset == 0 &&
      out.records[0].type == RecordType::kHeader) {
    if (std::optional<uint64_t> g = DecodeHeader(out.records[0].payload)) {
      out.generation = *g;
      out.has_header = true;
    }
  }
  return out;
}

std::string EncodeHeader(uint64_t generation) {
  std::string out;
  PutFixed64(out, generation);
  return out;
}

std::optional<uint64_t> DecodeHeader(std::string_view payload) {
  if (payload.size() != 8) return std::nullopt;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(payload[i])} << (8 * i);
  return v;
}

}  // namespace sptavrel::journal
