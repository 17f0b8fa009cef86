// The private PostgreSQL server of a run, started and stopped with scripts/pg-tmp. While it
// runs, SPTAVREL_PG names it, so tests/fixtures/pg_fixture.h makes fresh databases on it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sptavrel::e2e {

class PrivateServer {
 public:
  // Starts a server in `dir` (a new folder, short enough for a unix socket path) with the
  // pg-tmp script of the source tree: with PostgreSQL's default durability (fsync, synchronous
  // commits) when `durable`, else without. Its processes run on `cpus` (empty: anywhere).
  // Throws std::runtime_error when it does not start.
  PrivateServer(std::string dir, bool durable, std::vector<int> cpus = {});
  ~PrivateServer();  // stops the server
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const std::string& ConnInfo() const { return conninfo_; }
  // CPU time the server has spent so far, every process of it and those that ended included.
  double CpuSeconds() const;
  // The server's processes, the ones started since included, back on its cores (a run pins
  // nothing else; this only keeps a process the server started meanwhile in its place).
  void Pin() const;

 private:
  std::string dir_;
  std::string conninfo_;
  std::vector<int> cpus_;
  pid_t postmaster_ = 0;
};

// scripts/pg-tmp of the source tree this harness was built from.
std::string PgTmpScript();

}  // namespace sptavrel::e2e
