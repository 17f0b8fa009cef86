// The file handling of the host's service log, shared by the library's writers and the host's
// side (host/). Not part of the plug-in's interface.
//
// REQUIRES for every function taking a TLogFile: the caller holds TServiceLog::FileLock.
// None of them takes DisplayQueue.Lock: a display entry that arises while the file is handled
// (a file that could not be opened) is collected in `pending`, and the caller queues it with
// QueueEntries once it may take the queue's lock in the order of service_log.h.
#pragma once

#include <sptavrel/host.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env/env.h"

namespace sptavrel {

using PendingEntries = std::vector<std::unique_ptr<TLogContent>>;

// Creates the folder (one level) and opens the current file at its end: SmsService.log when
// FixedName is set, else a name with the date and time of `now`. On failure sets OpenFailed,
// leaves Handle at -1 and adds the error entry to `pending`.
void OpenLogFile(TLogFile& file, TimePoint now, PendingEntries& pending);
// Closes the current file, if any; Handle becomes -1.
void CloseLogFile(TLogFile& file);
// Closes the current file, moves SmsService.log aside (fixed names) and opens the next file.
void Roll(TLogFile& file, TimePoint now, PendingEntries& pending);
// In daily mode, rolls when the day of `now` is not CurrentDay and then sets CurrentDay.
void CheckDay(TLogFile& file, TimePoint now, PendingEntries& pending);
// Writes one line (bytes, CR, LF) with one write, rolling first when the line limit is reached.
// Failed writes are ignored; the line still counts.
void WriteLine(TLogFile& file, std::string_view bytes, TimePoint now, PendingEntries& pending);
// The same for several lines, with one write for those that go to one file (a roll at the line
// limit falls between two of them).
void WriteLines(TLogFile& file, const std::vector<std::string>& lines, TimePoint now,
                PendingEntries& pending);
// The line of a message: the stamp of `now` and the message made safe (log_text.h), within
// kMaxLogLineBytes.
std::string StampedLine(TimePoint now, std::string_view text);

// Appends the entries to the queue in their order. REQUIRES: DisplayQueue.Lock held.
void QueueEntries(TDisplayQueue& queue, PendingEntries& pending);

}  // namespace sptavrel
