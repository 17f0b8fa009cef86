/*
 * Computes the CRC32C of one byte range or of two taken back to back; the one-range form passes an
 * empty second range.
 */
#include "src/journal/journal_format.h"

#include <boost/crc.hpp>

namespace sptavrel::journal {

uint32_t Crc32c(std::string_view bytes) { return Crc32c(bytes, std::string_view()); }

uint32_t Crc32c(std::string_view first, std::string_view then) {
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(first.data(), first.size());
  crc.process_bytes(then.data(), then.size());
  return crc.checksum();
}

}  // namespace sptavrel::journal
