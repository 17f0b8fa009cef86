// A file of SQL statements cut into single statements, since each is sent on its own with bound
// parameters' protocol (which takes one statement at a time). Quotes, quoted names, dollar
// quotes and comments are respected, so a ';' inside a function body does not end it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sptavrel::host {

struct SqlStatement {
  size_t LineNo = 0;  // where the statement begins, counted from 1
  std::string Text;   // without its ';'
};

// Statements that hold only blanks and comments are dropped.
std::vector<SqlStatement> SplitSqlScript(std::string_view script);

}  // namespace sptavrel::host
