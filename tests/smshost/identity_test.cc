// A new installation id is said out loud: the start that makes one names the holders of this
// computer's address from other installations, with the rows still leased to them, and `smshost
// check` tells the same, also before the start makes it.
#include <gtest/gtest.h>

#include <string>

#include "src/send/new_identity.h"
#include "src/send/send_state.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/fixtures/scratch_dir.h"
#include "tools/smshost/identity_check.h"

namespace sptavrel {
namespace {

// This address is given both to the seeded holders and to the calls under test; the two must agree
// for the old holders to be found.
constexpr char kAddress[] = "10.0.0.9";
constexpr char kOld[] = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";

class IdentityTest : public ::testing::Test {
 protected:
  // Holders 71 and 72 share the address and the old installation. Holder 73 differs in both and
  // serves as the counterexample that must not be named.
  void SetUp() override {
    SPTAVREL_NEED_DB(db);
    // The old installation's holders; three rows still leased to its worker 1.
    db.Exec(std::string("INSERT INTO tsms_holder (l_holderid, c_clientip, c_childpipe, "
                        "c_threadno, c_instance) VALUES (71, '") +
            kAddress + "', '1', '1', '" + kOld + "'), (72, '" + kAddress + "', '1', '2', '" + kOld +
            "'), (73, '10.0.0.8', '1', '1', 'elsewhere')");
    // The series 1 to 3 makes three rows, all leased to holder 71 for ten more minutes, which
    // gives the "3 rows leased" expected below.
    db.Exec(
        "INSERT INTO tsms_send (l_childpipe, c_mobile, c_content, l_holder, d_leaseuntil) "
        "SELECT 1, '138', 'x', 71, now() + interval '10 minutes' FROM generate_series(1, 3)");
    ::setenv("SPTAVREL_STATE_DIR", state.c_str(), 1);
  }
  // The environment belongs to the whole process, so a value left behind would point later tests
  // at this test's folder.
  void TearDown() override { ::unsetenv("SPTAVREL_STATE_DIR"); }

  testing::FreshDatabase db;
  testing::ScratchDir dir;
  // Members are built in order of declaration: state needs dir, and log needs clock, so neither
  // pair may be swapped.
  const std::string state = dir.File("state");
  VirtualEnv clock{VirtualEnv::LocalTime(2026, 12, 25, 9)};
  testing::TestLog log{clock};
};

TEST_F(IdentityTest, ANewIdentityNamesTheHoldersOfThisAddressFromOtherInstallations) {
  db::Connection connection(db.ConnInfo());
  // This check has to run before Open(), which makes the id and so ends the state being tested.
  const host::Finding before = host::CheckIdentity(connection, state, kAddress);
  EXPECT_EQ(before.Level, host::Severity::Warning);
  EXPECT_NE(before.Text.find("no installation id in " + state + ": the next start makes a new"),
            std::string::npos)
      << before.Text;

  const auto made = SendState::Open();
  // This also shows that the check above only looked and did not make an id itself.
  ASSERT_TRUE(made->MadeInstance);
  AnnounceNewIdentity(db.ConnInfo(), kAddress, made->StateDir, made->Instance, log.Log(), clock);
  // An assertion that stops the test, because back() on an empty list would be undefined.
  ASSERT_EQ(log.FileCount("this start made a new installation id " + made->Instance), 1);
  const std::string line = log.FileMessages().back();
  // Both workers are grouped under one installation. The match stops after "until" because the
  // time depends on the database's clock.
  EXPECT_NE(line.find(std::string(kOld) + " (pipe 1 worker 1, pipe 1 worker 2; 3 rows leased "
                                          "until "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("put that state folder back"), std::string::npos) << line;
  EXPECT_EQ(line.find("elsewhere"), std::string::npos) << "another address's holders";

  // Making the id does not remove the old holders, so the warning stays, with a different text.
  const host::Finding after = host::CheckIdentity(connection, state, kAddress);
  EXPECT_EQ(after.Level, host::Severity::Warning);
  EXPECT_NE(after.Text.find("identity: installation " + made->Instance +
                            ", but the database holds holders of this computer's address"),
            std::string::npos)
      << after.Text;
  EXPECT_FALSE(SendState::Open()->MadeInstance) << "the next start finds it";
}

TEST_F(IdentityTest, NothingIsSaidWhenNoOtherInstallationHoldsThisAddress) {
  // With both tables empty the id is still new, but there is nobody to name, so the log stays
  // silent.
  db.Exec("DELETE FROM tsms_send; DELETE FROM tsms_holder");
  const auto made = SendState::Open();
  AnnounceNewIdentity(db.ConnInfo(), kAddress, made->StateDir, made->Instance, log.Log(), clock);
  EXPECT_EQ(log.FileCount("new installation id"), 0);
  db::Connection connection(db.ConnInfo());
  EXPECT_EQ(host::CheckIdentity(connection, state, kAddress).Level, host::Severity::Ok);
}

}  // namespace
}  // namespace sptavrel
