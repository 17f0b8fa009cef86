// The held state of an account and the pace after a hold, on their own, in virtual time: the
// pause before each sign-in, what resumes and what does not, the stop, the record that fails,
// the 10-minute cadence of the balance, and the pace a tenth below the rate that was held.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "src/send/account_hold.h"
#include "src/send/send_pace.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel {
namespace {

using namespace std::chrono_literals;

// Virtual time in which a sleep is time passing on the sleeper's own thread.
class SteppingEnv : public EnvWrapper {
 public:
  explicit SteppingEnv(VirtualEnv& clock) : EnvWrapper(clock), clock_(clock) {}
  void SleepFor(Millis duration) override {
    slept_ += duration;
    ++sleeps_;
    clock_.Advance(duration);
  }
  Millis Slept() const { return slept_; }
  int Sleeps() const { return sleeps_; }

 private:
  VirtualEnv& clock_;
  Millis slept_{0};
  int sleeps_ = 0;
};

class AccountHoldUnitTest : public ::testing::Test {
 protected:
  AccountHold::Context Context() {
    AccountHold::Context c;
    c.PipeNo = 3;
    c.ThreadNo = 2;
    c.Log = log.Log();
    c.Metrics = &metrics;
    c.Record = [this](const AccountState& s) {
      if (record_fails) throw std::runtime_error("relation \"tsms_pipe_account\" does not exist");
      records.push_back(s);
    };
    return c;
  }
  // Hooks whose sign-ins answer `balances` in turn; each sign-in is noted with its moment.
  AccountHold::WaitHooks Hooks(AccountHold& hold, std::vector<std::string> balances) {
    AccountHold::WaitHooks h;
    h.Stopped = [this] { return stop_after_steps >= 0 && env.Sleeps() >= stop_after_steps; };
    h.PauseSeconds = [this] { return pause_seconds; };
    h.KeepLeases = [this] { return leases_kept; };
    h.SignIn = [this, &hold, balances] {
      signed_in_at.push_back(env.Slept());
      if (signed_in_at.size() <= balances.size()) hold.SignedIn(balances[signed_in_at.size() - 1]);
    };
    return h;
  }

  VirtualEnv clock{VirtualEnv::LocalTime(2026, 12, 18, 9, 0, 0)};
  SteppingEnv env{clock};
  testing::TestLog log{clock};
  TPipeMetrics metrics{3};
  std::vector<AccountState> records;
  bool record_fails = false;
  int32_t pause_seconds = 0;
  bool leases_kept = true;
  int stop_after_steps = -1;
  std::vector<Millis> signed_in_at;
};

TEST_F(AccountHoldUnitTest, SignsInAgainEveryPauseOfAtLeastTenSecondsUntilTheBalanceIsPositive) {
  struct Case {
    int32_t pause_seconds;
    Millis pause;
  } cases[] = {{0, 10000ms}, {9, 10000ms}, {25, 25000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_seconds);
    pause_seconds = c.pause_seconds;
    signed_in_at.clear();
    AccountHold hold(Context(), env);
    hold.SignedIn("5");
    hold.Hold("insufficient balance");
    const Millis from = env.Slept();
    ASSERT_TRUE(hold.WaitOut(Hooks(hold, {"0", "not a number", "", "12"})));
    ASSERT_EQ(signed_in_at.size(), 4u) << "zero, no number and nothing keep it held";
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(signed_in_at[i] - from, c.pause * static_cast<int>(i + 1)) << i;
    EXPECT_FALSE(hold.Held());
    EXPECT_EQ(hold.Pace().Pace(), 0) << "a hold that outlasted a pause was not for the rate";
  }
  EXPECT_EQ(env.Sleeps() % 100, 0) << "the pause goes in 100 ms steps";
  EXPECT_EQ(log.FileMessages().size(), 6u);
  EXPECT_TRUE(log.FileHas("Tavrel短信通道3短信发送线程2账户暂停发送：insufficient balance"));
  EXPECT_TRUE(
      log.FileHas("Tavrel短信通道3短信发送线程2 resumes sending: the account's balance is 12"));
}

// A worker that signs in without balance says nothing of a hold another worker of the pipe met;
// a positive balance clears it.
TEST_F(AccountHoldUnitTest, TheBalanceGoesToTheMetricsAndTheRecordWithTheHold) {
  using Change = AccountState::HoldChange;
  AccountHold hold(Context(), env);
  metrics.Held.store(true);  // another worker of the pipe is held
  hold.SignedIn("0");
  EXPECT_TRUE(metrics.Held.load());
  EXPECT_EQ(metrics.Balance.load(), 0);
  hold.SignedIn("300.75");
  EXPECT_EQ(metrics.Balance.load(), 300);
  EXPECT_FALSE(metrics.Held.load());
  hold.Hold("account suspended");
  EXPECT_TRUE(metrics.Held.load());
  hold.SignedIn("unlimited");
  EXPECT_EQ(metrics.Balance.load(), -1) << "not a number: not known";
  EXPECT_TRUE(metrics.Held.load());
  hold.SignedIn("40");
  EXPECT_FALSE(metrics.Held.load());
  struct Want {
    bool checked;
    std::string balance;
    Change hold;
    std::string cause;
  } want[] = {{true, "0", Change::Unchanged, ""},
              {true, "300.75", Change::Cleared, ""},
              {false, "300.75", Change::Held, "account suspended"},
              {true, "unlimited", Change::Unchanged, ""},
              {true, "40", Change::Cleared, ""}};
  ASSERT_EQ(records.size(), std::size(want));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].Checked, want[i].checked);
    EXPECT_EQ(records[i].Balance, want[i].balance);
    EXPECT_EQ(records[i].Hold, want[i].hold);
    EXPECT_EQ(records[i].Cause, want[i].cause);
  }
}

TEST_F(AccountHoldUnitTest, AStopOrLostLeasesEndTheWaitWithinAStep) {
  AccountHold stopped(Context(), env);
  stopped.Hold("insufficient balance");
  stop_after_steps = 37;
  EXPECT_FALSE(stopped.WaitOut(Hooks(stopped, {"9"})));
  EXPECT_EQ(env.Sleeps(), 37);
  EXPECT_TRUE(signed_in_at.empty());
  stop_after_steps = -1;
  leases_kept = false;
  AccountHold lost(Context(), env);
  lost.Hold("insufficient balance");
  EXPECT_FALSE(lost.WaitOut(Hooks(lost, {"9"})));
  EXPECT_EQ(env.Sleeps(), 37) << "no step once the leases cannot be kept";
}

TEST_F(AccountHoldUnitTest, ARecordThatCannotBeWrittenIsLoggedOnceAndSendingGoesOn) {
  record_fails = true;
  AccountHold hold(Context(), env);
  hold.SignedIn("10");
  hold.Hold("insufficient balance");
  hold.SignedIn("20");
  EXPECT_FALSE(hold.Held());
  int lines = 0;
  for (const std::string& m : log.FileMessages())
    if (m.find("cannot record the account's state for smshost stats: relation") !=
        std::string::npos)
      ++lines;
  EXPECT_EQ(lines, 1);
}

TEST_F(AccountHoldUnitTest, TheBalanceIsDueEveryTenMinutesFromTheLastSignIn) {
  AccountHold hold(Context(), env);
  hold.SignedIn("10");
  env.SleepFor(599s);
  EXPECT_FALSE(hold.TakeBalanceCheck());
  env.SleepFor(1s);
  EXPECT_TRUE(hold.TakeBalanceCheck());
  EXPECT_FALSE(hold.TakeBalanceCheck()) << "the cadence restarts when it is taken";
  env.SleepFor(300s);
  hold.SignedIn("10");
  env.SleepFor(599s);
  EXPECT_FALSE(hold.TakeBalanceCheck()) << "a sign-in restarts it too";
}

// Twenty accepted sends in the second before a hold that the first sign-in found cleared: the
// sends go at 18 a second from then on, a twentieth faster each minute.
TEST_F(AccountHoldUnitTest, AHoldClearedAtTheFirstSignInPacesTheSendsBelowTheRateItMet) {
  pause_seconds = 10;
  AccountHold hold(Context(), env);
  hold.SignedIn("100");
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(hold.AwaitTurn([] { return false; }));
    hold.Accepted();
    env.SleepFor(10ms);
  }
  EXPECT_EQ(env.Sleeps(), 20) << "no pace before a hold";
  hold.Hold("rate limit exceeded");
  ASSERT_TRUE(hold.WaitOut(Hooks(hold, {"80"})));
  EXPECT_DOUBLE_EQ(hold.Pace().Pace(), 18.0);
  const Millis before = env.Slept();
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(hold.AwaitTurn([] { return false; }));
  EXPECT_GE(env.Slept() - before, 18 * 1000ms / 18) << "19 turns: 18 spacings of 1/18 s";
  EXPECT_LE(env.Slept() - before, 18 * 56ms);
  env.SleepFor(60s);
  hold.AwaitTurn([] { return false; });
  EXPECT_DOUBLE_EQ(hold.Pace().Pace(), 18.0 * 1.05);
}

TEST(SendPaceTest, AHoldWithoutSendsInTheSecondBeforeItSetsNoPace) {
  VirtualEnv clock{VirtualEnv::LocalTime(2026, 12, 18, 9, 0, 0)};
  SendPace pace(clock);
  pace.Sent();
  clock.Advance(1500ms);
  pace.Held();
  pace.Limit();
  EXPECT_EQ(pace.Pace(), 0);
  EXPECT_EQ(pace.Wait(), Millis(0));
}

// The pipe's hold is counted once, from the held send to the first positive sign-in.
TEST_F(AccountHoldUnitTest, AHoldIsCountedAndTimedFromTheHeldSendToThePositiveSignIn) {
  pause_seconds = 25;
  AccountHold hold(Context(), env);
  hold.SignedIn("5");
  hold.Hold("insufficient balance");
  ASSERT_TRUE(hold.WaitOut(Hooks(hold, {"0", "12"})));
  EXPECT_EQ(metrics.Holds.load(), 1u);
  EXPECT_EQ(metrics.HoldMicros.load(), 50'000'000u) << "two pauses of 25 s";
  EXPECT_EQ(metrics.HeldSinceMicros.load(), 0);
  hold.SignedIn("11");  // a positive sign-in without a hold adds nothing
  EXPECT_EQ(metrics.HoldMicros.load(), 50'000'000u);
}

}  // namespace
}  // namespace sptavrel
