// The private PostgreSQL server of a run, started and stopped with scripts/pg-tmp. While it
// runs, SPTAVREL_PG names it, so tests/fixtures/pg_fixture.h makes fresh databases on it.
#pragma once

#include <string>

namespace sptavrel::e2e {

class PrivateServer {
 public:
  // Starts a server in `dir` (a new folder, short enough for a unix socket path) with the
  // pg-tmp script of the source tree. Throws std::runtime_error when it does not start.
  explicit PrivateServer(std::string dir);
  ~PrivateServer();  // stops the server
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const std::string& ConnInfo() const { return conninfo_; }

 private:
  std::string dir_;
  std::string conninfo_;
};

// scripts/pg-tmp of the source tree this harness was built from.
std::string PgTmpScript();

}  // namespace sptavrel::e2e
