// The journal's file format, after leveldb's write-ahead log without its blocks: a file is a
// sequence of records, each written whole by one append:
//
//   masked CRC32C (4 bytes, little-endian) | payload length (4 bytes, little-endian) |
//   type (1 byte) | payload
//
// The checksum covers the type and the payload. A reader stops at the first record that is
// short, runs past the end, carries an unknown type or fails its checksum: the tail from there on
// was torn by a crash (or corrupted) and is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sptavrel::journal {

enum class RecordType : uint8_t {
  kBegin = 1,    // a submission is about to be made
  kReply = 2,    // it was answered (or failed): the reply's text, as journals before outcomes hold
  kDone = 3,     // its archive record is committed
  kOutcome = 4,  // it was answered (or failed): what the reply meant, as read when it came
};
constexpr uint8_t kLastType = 4;

constexpr size_t kHeaderSize = 4 + 4 + 1;
// A record longer than this is taken for corruption (a segment of a long message is some
// hundred kilobytes at most).
constexpr uint32_t kMaxPayload = 64u << 20;

// CRC32C (Castagnoli) of the bytes.
uint32_t Crc32c(std::string_view bytes);

// Stored checksums are masked, as leveldb does, so that a checksum of data that itself holds
// checksums stays strong.
inline uint32_t MaskCrc(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }
inline uint32_t UnmaskCrc(uint32_t masked) {
  const uint32_t rot = masked - 0xa282ead8u;
  return (rot >> 17) | (rot << 15);
}

}  // namespace sptavrel::journal
