// Reading a journal back: its whole records in order, without the torn or corrupt tail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/journal/journal_format.h"

namespace sptavrel::journal {

struct Record {
  RecordType type;
  std::string payload;
  size_t offset;  // where the record starts in the file
};

struct Contents {
  std::vector<Record> records;
  size_t dropped_bytes = 0;  // the tail that was not a whole, intact record
};

Contents ParseJournal(std::string_view bytes);

}  // namespace sptavrel::journal
