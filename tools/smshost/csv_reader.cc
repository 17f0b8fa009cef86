/*
 * Turns CSV text into rows in one forward pass. The row, field and quoted-field readers share one
 * index and one line counter. A field reader stops on the character that ended its field, and the
 * row reader then consumes that comma or line feed. A malformed quote throws, so a caller gets the
 * whole file's rows or none.
 */
#include "tools/smshost/csv_reader.h"

namespace sptavrel::host {
namespace {

class CsvParser {
 public:
  explicit CsvParser(std::string_view s) : s_(s) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }

  std::vector<CsvRow> Run() {
    while (i_ < s_.size()) Row();
    // Moves the rows out, so a parser is good for one run.
    return std::move(rows_);
  }

 private:
  void Row() {
    CsvRow row;
    row.LineNo = line_;
    while (true) {
      row.Fields.push_back(Field());
      if (i_ >= s_.size()) break;
      char c = s_[i_++];
      if (c == '\n') {
        ++line_;
        break;
      }
      // otherwise a comma: the next field follows
    }
    // A line with nothing on it, or just an empty pair of quotes, gives one empty field and is
    // dropped; a lone comma gives two and is kept.
    if (!(row.Fields.size() == 1 && row.Fields[0].empty())) rows_.push_back(std::move(row));
  }

  std::string Field() {
    if (i_ < s_.size() && s_[i_] == '"') return Quoted();
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '\n') ++i_;
    std::string field(s_.substr(start, i_ - start));
    // Only a CR that ends the line or the input is dropped; one before a comma stays in the text.
    if (!field.empty() && field.back() == '\r' && (i_ >= s_.size() || s_[i_] == '\n'))
      field.pop_back();
    return field;
  }

  std::string Quoted() {
    // line_ moves on with each line break inside the quotes, so the error needs the opening line
    // kept apart.
    size_t opened = line_;
    std::string field;
    ++i_;
    while (true) {
      if (i_ >= s_.size())
        throw CsvError("line " + std::to_string(opened) + ": a quote is never closed");
      char c = s_[i_++];
      if (c == '"' && i_ < s_.size() && s_[i_] == '"') {
        field += '"';
        ++i_;
      } else if (c == '"') {
        break;
      } else {
        if (c == '\n') ++line_;
        field += c;
      }
    }
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '\n')
      throw CsvError("line " + std::to_string(line_) + ": characters after a closing quote");
    return field;
  }

  std::string_view s_;
  size_t i_ = 0, line_ = 1;
  std::vector<CsvRow> rows_;
};

}  // namespace

std::vector<CsvRow> ParseCsv(std::string_view text) { return CsvParser(text).Run(); }

}  // namespace sptavrel::host
