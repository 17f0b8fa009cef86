// Rows of a CSV file as spreadsheets write it: fields separated by commas, a field in double
// quotes may hold commas, line breaks and doubled quotes; CR LF or LF line ends; a UTF-8
// byte-order mark at the start is dropped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sptavrel::host {

struct CsvRow {
  size_t LineNo = 0;  // where the row begins, counted from 1
  std::vector<std::string> Fields;
};

class CsvError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Empty lines are skipped. Throws CsvError naming the line of a quote that is never closed or a
// quoted field followed by other characters.
std::vector<CsvRow> ParseCsv(std::string_view text);

}  // namespace sptavrel::host
