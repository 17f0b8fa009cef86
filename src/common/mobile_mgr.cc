/*
 * Packs three carrier switches into bits 0 to 2 of one byte and tests them by bit number.
 */
#include "src/common/untpub.h"

namespace sptavrel {

uint8_t TMobileMgr::CarrierFlags(bool mobile, bool unicom, bool telecom) {
  return static_cast<uint8_t>((mobile ? 1 : 0) | (unicom ? 2 : 0) | (telecom ? 4 : 0));
}

// A kind outside 0 to 7 gives false before any shift is tried; flags 5 hold kinds 0 and 2.
bool TMobileMgr::HasCarrier(uint8_t flags, int kind) {
  return kind >= 0 && kind < 8 && (flags >> kind) & 1;
}

}  // namespace sptavrel
