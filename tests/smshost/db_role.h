// A login role of the test server for one test: roles belong to the cluster, so this one goes
// when the test ends.
#pragma once

#include <string>
#include <utility>

#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::testing {

inline std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class Role {
 public:
  Role(FreshDatabase& db, std::string name) : db_(db), name_(std::move(name)) {
    db_.ExecOnServer("CREATE ROLE " + QuotedName(name_) + " LOGIN");
  }
  ~Role() {
    try {
      db_.Exec("DROP OWNED BY " + QuotedName(name_));
      db_.ExecOnServer("DROP ROLE " + QuotedName(name_));
    } catch (const std::exception&) {
      // A server that went away takes its roles with it.
    }
  }
  Role(const Role&) = delete;
  Role& operator=(const Role&) = delete;
  const std::string& Name() const { return name_; }
  std::string Quoted() const { return QuotedName(name_); }

 private:
  FreshDatabase& db_;
  std::string name_;
};

}  // namespace sptavrel::testing
