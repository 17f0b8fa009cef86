/*
 * Prepares what a worker's own connection needs before it opens: a session name, the host's
 * current connection string and the list of session settings. Nothing here opens a connection.
 */
#include "src/common/worker_session.h"

#include <stdexcept>

namespace sptavrel {
namespace {

// The server cuts application_name at 63 bytes; cut here too, so the name a worker remembers
// is the one the server shows.
std::string Cut63(std::string name) {
  if (name.size() > 63) name.resize(63);
  return name;
}

}  // namespace

std::string SendWorkerSessionName(const std::string& address, int32_t pipe_no, int32_t worker_no) {
  return Cut63("sptavrel " + address + " pipe " + std::to_string(pipe_no) + " worker " +
               std::to_string(worker_no));
}

std::string StatusWorkerSessionName(const std::string& address) {
  return Cut63("sptavrel " + address + " status");
}

std::string HostConnectionString(const THostContext* host) {
  // The tests run from the outside in, each pointer checked before the next is read through it.
  if (host == nullptr || host->DataModule == nullptr || host->DataModule->conn == nullptr)
    throw std::runtime_error("the host context has no database connection");
  return host->DataModule->conn->ConnectionString();
}

void Retarget(db::Connection& connection, const std::string& connection_string) {
  // Closed first, so no session to the old target stays open; the caller has to open the
  // connection again.
  connection.Close();
  connection.SetConnectionString(connection_string);
}

db::SessionSettings WorkerSessionSettings(const std::string& name, const std::string& instance,
                                          int32_t lease_seconds, bool durable_commits) {
  // A silent peer is given up after about 10 + 3 * 5 = 25 seconds of idle probing; the 30000 ms
  // user timeout covers sent data that is never acknowledged.
  db::SessionSettings settings = {
      {"application_name", name},       {"tcp_keepalives_idle", "10"},
      {"tcp_keepalives_interval", "5"}, {"tcp_keepalives_count", "3"},
      {"tcp_user_timeout", "30000"},    {"synchronous_commit", durable_commits ? "on" : "off"}};
  if (!instance.empty()) settings.push_back({"sptavrel.instance", instance});
  if (lease_seconds > 0)
    settings.push_back({"sptavrel.lease_seconds", std::to_string(lease_seconds)});
  return settings;
}

}  // namespace sptavrel
