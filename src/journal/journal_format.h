// The journal's file format, after leveldb's write-ahead log without its blocks: a file is a
// sequence of records, each written whole by one append:
//
//   masked CRC32C (4 bytes, little-endian) | payload length (4 bytes, little-endian) |
//   type (1 byte) | payload
//
// The checksum covers the type and the payload. A file written by this version begins with a
// header record that names its generation: a number that grows each time the file is emptied or
// written anew, so that a position the database was told of can be compared with the file that
// holds it. Files of earlier versions have no header; they are generation 0.
//
// Reading (journal_reader.h) takes every record that is whole and intact. A stretch that is not
// (a torn write at the end, or bytes a disk or a hand changed anywhere) is stepped over: the
// reader looks for the next offset where a whole record with its checksum begins, so the records
// after a damage still count. A false start there would need a header and a payload whose
// CRC32C matches by chance (one in 2^32 per offset whose length fits), and every record the
// ledger takes must also decode as a whole record of its kind; a record cannot be forged inside a
// payload's texts either, since its length field holds a zero byte (payloads are under 16 MiB)
// and no text of a segment can.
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
  kHeader = 5,   // the first record of a file: its generation
};
constexpr uint8_t kLastType = 5;

constexpr size_t kHeaderSize = 4 + 4 + 1;
// A record longer than this is taken for corruption (a segment of a long message is some
// hundred kilobytes at most). Under 16 MiB, so the top byte of every length is zero.
constexpr uint32_t kMaxPayload = (16u << 20) - 1;

// CRC32C (Castagnoli) of the bytes.
uint32_t Crc32c(std::string_view bytes);
// The same of `first` and `then` one after the other, without joining them.
uint32_t Crc32c(std::string_view first, std::string_view then);

// Stored checksums are masked, as leveldb does, so that a checksum of data that itself holds
// checksums stays strong.
inline uint32_t MaskCrc(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }
inline uint32_t UnmaskCrc(uint32_t masked) {
  const uint32_t rot = masked - 0xa282ead8u;
  return (rot >> 17) | (rot << 15);
}

}  // namespace sptavrel::journal
