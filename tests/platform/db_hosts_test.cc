// A connection string that names several hosts (a primary and its standbys): each host gets a
// connect deadline of its own, so a host that accepts and never answers, or a server that is
// stopped (SIGSTOP), costs connect_timeout once and the next host is tried.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/host_list.h"
#include "src/common/untpub.h"
#include "tests/fixtures/own_server.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

struct AttemptCase {
  const char* conninfo;
  std::vector<HostKeywords> attempts;
};

TEST(HostAttemptsTest, EachHostOfAListIsOneAttemptAndAnythingElseGoesToLibpqWhole) {
  const AttemptCase cases[] = {
      {"host=a port=5", {}},
      {"host=/tmp/x dbname=d", {}},
      {"host=a,b port=5", {{{"host", "a"}, {"port", "5"}}, {{"host", "b"}, {"port", "5"}}}},
      {"host=a,b port=5,6 dbname=d",
       {{{"host", "a"}, {"port", "5"}}, {{"host", "b"}, {"port", "6"}}}},
      {"postgresql://a:5,b:6/db?target_session_attrs=read-write",
       {{{"host", "a"}, {"port", "5"}}, {{"host", "b"}, {"port", "6"}}}},
      {"host=a,b hostaddr=10.1.1.1,10.1.1.2",
       {{{"host", "a"}, {"hostaddr", "10.1.1.1"}}, {{"host", "b"}, {"hostaddr", "10.1.1.2"}}}},
      {"host=a,b target_session_attrs=prefer-standby",
       {{{"host", "a"}, {"target_session_attrs", "standby"}},
        {{"host", "b"}, {"target_session_attrs", "standby"}},
        {{"host", "a"}, {"target_session_attrs", "any"}},
        {{"host", "b"}, {"target_session_attrs", "any"}}}},
      // Lists libpq refuses, or items it would fill from its defaults: libpq says so itself.
      {"host=a,b port=5,6,7", {}},
      {"host=a,b hostaddr=10.1.1.1", {}},
      {"host=a,,b", {}},
      {"host=a,b port=5,", {}},
      {"host='a", {}},
  };
  for (const AttemptCase& c : cases) EXPECT_EQ(HostAttempts(c.conninfo), c.attempts) << c.conninfo;
}

// A TCP port on the loopback that takes connections (the kernel completes them) and never says
// a word, like a server that hangs.
class SilentListener {
 public:
  SilentListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

struct ConnOptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// The value of `keyword` in `conninfo` ("" when unset).
std::string Keyword(const std::string& conninfo, const std::string& keyword) {
  std::unique_ptr<PQconninfoOption, ConnOptionsFree> parsed(
      PQconninfoParse(conninfo.c_str(), nullptr));
  for (PQconninfoOption* o = parsed.get(); o != nullptr && o->keyword != nullptr; ++o)
    if (keyword == o->keyword && o->val != nullptr) return o->val;
  return "";
}

// `conninfo` with a host list in front of its own host: the silent port(s) first.
std::string BehindSilentHosts(const std::string& conninfo, const std::vector<int>& silent,
                              bool with_real = true) {
  std::string hosts, ports;
  for (int port : silent) {
    hosts += (hosts.empty() ? "" : ",") + std::string("127.0.0.1");
    ports += (ports.empty() ? "" : ",") + std::to_string(port);
  }
  if (with_real) {
    hosts += "," + Keyword(conninfo, "host");
    ports += "," + Keyword(conninfo, "port");
  }
  return conninfo + " host=" + hosts + " port=" + ports + " connect_timeout=1";
}

std::string CurrentDatabase(Connection& c) {
  Query q(&c);
  q.SetSQL("SELECT current_database() AS v");
  q.Open();
  return q.FieldAsString("v");
}

class HostListTest : public ::testing::Test {
 protected:
  testing::FreshDatabase fresh_;
  SilentListener silent_, silent2_;
};

TEST_F(HostListTest, AHostThatAcceptsAndNeverAnswersCostsItsTimeoutAndTheNextHostServes) {
  SPTAVREL_NEED_DB(fresh_);
  ASSERT_GT(silent_.Port(), 0);
  Connection c(BehindSilentHosts(fresh_.ConnInfo(), {silent_.Port()}));
  c.Open();
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(CurrentDatabase(c), fresh_.Name());
}

TEST_F(HostListTest, WhenEveryHostHangsTheErrorNamesEachOfThemAsALostConnection) {
  SPTAVREL_NEED_DB(fresh_);
  Connection c(BehindSilentHosts(fresh_.ConnInfo(), {silent_.Port(), silent2_.Port()}, false));
  try {
    c.Open();
    FAIL() << "connected to a host that never answers";
  } catch (const DbError& e) {
    const std::string what = e.what();
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(what)) << what;
    for (int port : {silent_.Port(), silent2_.Port()})
      EXPECT_NE(what.find("127.0.0.1, port " + std::to_string(port) + " timed out"),
                std::string::npos)
          << what;
  }
  EXPECT_FALSE(c.Connected());
}

TEST_F(HostListTest, AStopEndsTheWholeListNotJustTheHostBeingTried) {
  SPTAVREL_NEED_DB(fresh_);
  std::atomic<bool> stop{true};
  Connection c(BehindSilentHosts(fresh_.ConnInfo(), {silent_.Port()}));
  c.SetInterrupt(&stop);
  try {
    c.Open();
    FAIL() << "the stop was not honoured: connected to the next host";
  } catch (const DbError& e) {
    // The stop's own error: no host after the first was tried.
    EXPECT_EQ(std::string(e.what()),
              "NO CONNECTION TO THE SERVER: the connection was abandoned: a stop was asked");
  }
  EXPECT_FALSE(c.Connected());
}

// A server of the test's own that is stopped with SIGSTOP: it accepts on its socket and never
// answers, as a primary that hangs.
class StoppedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh_.Available()) return;
    ASSERT_TRUE(hung_.Start()) << hung_.Why();
    ASSERT_GT(hung_.Postmaster(), 0);
    ASSERT_EQ(kill(hung_.Postmaster(), SIGSTOP), 0);
  }

  testing::FreshDatabase fresh_;
  testing::OwnServer hung_;  // thawed and stopped at the end
};

TEST_F(StoppedServerTest, AStoppedServerFirstInTheListCostsItsTimeoutAndTheNextHostServes) {
  SPTAVREL_NEED_DB(fresh_);
  const std::string conninfo = fresh_.ConnInfo() + " host=" + Keyword(hung_.ConnInfo(), "host") +
                               "," + Keyword(fresh_.ConnInfo(), "host") +
                               " port=" + Keyword(hung_.ConnInfo(), "port") + "," +
                               Keyword(fresh_.ConnInfo(), "port") + " connect_timeout=1";
  Connection c(conninfo);
  c.Open();
  EXPECT_EQ(CurrentDatabase(c), fresh_.Name());
}

}  // namespace
}  // namespace sptavrel::db
