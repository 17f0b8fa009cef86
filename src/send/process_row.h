// The rules of one fetched message that need no worker: the mode it is sent in. The rest of a
// row's processing is TSendThread::ProcessRow (process_row.cc).
#pragma once

#include <cstdint>

namespace sptavrel {

// Whether a message to a number of carrier kind `carrier` (0 to 2; 3 unknown) goes out as one
// long message. With all three long flags set every number does, unknown carriers included.
bool LongModeFor(bool long_mobile, bool long_unicom, bool long_telecom, uint8_t carrier);

}  // namespace sptavrel
