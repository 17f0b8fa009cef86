// The package version check against a fresh database whose GetPublishedDate procedures each case
// replaces.
#include "src/version/version_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/common/service_log.h"
#include "src/settings/message_box.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::testing {
namespace {

struct ShownBox {
  std::string text, caption;
  bool information;
};

// Records each box instead of showing it, so a case can check the text of a box as well as that
// none appeared.
class RecordingBox : public MessageBox {
 public:
  void Show(std::string_view text, std::string_view caption, bool information,
            TServiceLog*) override {
    shown.push_back({std::string(text), std::string(caption), information});
  }
  std::vector<ShownBox> shown;
};

// What a package's GetPublishedDate does in one case.
struct Date {
  // kNull keeps the procedure but lets it return NULL; kMissing leaves the package without the
  // procedure, so the call itself fails.
  enum Kind { kText, kNull, kMissing } kind;
  std::string text;
};
Date Answers(std::string text) { return {Date::kText, std::move(text)}; }
const Date kNullDate{Date::kNull, ""};
const Date kMissing{Date::kMissing, ""};

const char kTooOldSend[] =
    "SPTavrel.dll(1.0.5.626)要求pkg_sms_send的版本为20140626当前pkg_sms_send的版本为%s,不能运行!";
const char kTooOldUplink[] =
    "SPTavrel.dll(1.0.5.626)要求%s的版本为20140529，当前%s的版本为%s，不能运行！";

class VersionCheckTest : public ::testing::Test {
 protected:
  // The box is registered through a global pointer, which the destructor's body clears while box_
  // still exists.
  VersionCheckTest() : host_(db_.ConnInfo()) { SetMessageBox(&box_); }
  ~VersionCheckTest() override { SetMessageBox(nullptr); }

  void SetUp() override {
    SPTAVREL_NEED_DB(db_);
    host_.conn.Open();  // the host's connection is open when it asks
  }

  void SetDate(const std::string& package, const Date& date) {
    // Dropped first in every case, so a case can replace the procedure left by the one before, and
    // kMissing needs nothing more than the drop.
    db_.Exec("DROP PROCEDURE IF EXISTS " + package + ".getpublisheddate");
    if (date.kind == Date::kMissing) return;
    // The text goes between SQL quotes as it stands, so a case's date must not contain a quote.
    std::string value = date.kind == Date::kNull ? "NULL" : "'" + date.text + "'";
    db_.Exec("CREATE PROCEDURE " + package +
             ".getpublisheddate(OUT p_publisheddate varchar) LANGUAGE plpgsql AS"
             " $$ BEGIN p_publisheddate := " +
             value + "; END $$");
  }
  // Sets all three packages, so no date from an earlier case can decide the result of this one.
  void SetDates(const Date& send, const Date& up, const Date& up_base) {
    SetDate("pkg_sms_send", send);
    SetDate("pkg_sms_up", up);
    SetDate("pkg_sms_up_base", up_base);
  }
  // The selector is written into the context before each check, so one fixture can go through
  // several selectors in turn.
  bool Check(const std::string& selector, uintptr_t window = 0) {
    host_.ctx.UplinkSelector = selector;
    return CheckTavrelVersion(window, &host_.ctx);
  }
  std::vector<std::string> Messages() { return host_.log.FileMessages(); }

  // Declared before host_, which is built from its connection string; members are destroyed in
  // reverse, so the host goes before the database.
  FreshDatabase db_;
  TestHost host_;
  RecordingBox box_;
};

TEST_F(VersionCheckTest, DatesAtOrAfterTheLowestPass) {
  struct Case {
    const char *send, *uplink;
  };
  // The dates behave as text here: 201406261 is no real date, yet it passes because it sorts after
  // its own prefix 20140626.
  for (const Case& c : {Case{"20140626", "20140529"}, Case{"20150101", "20140530"},
                        Case{"201406261", "20140529"}}) {
    SCOPED_TRACE(std::string(c.send) + " " + c.uplink);
    for (const char* selector : {"0", "1", ""}) {
      SetDates(Answers(c.send), Answers(c.uplink), Answers(c.uplink));
      EXPECT_TRUE(Check(selector)) << "selector " << selector;
    }
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(VersionCheckTest, OldSendPackageIsLoggedWithoutABoxAndTheUplinkIsNotAsked) {
  // Each of these sorts before 20140626 as text: 2014-06-26 because '-' comes before '0', 2014062
  // and the empty string because they are shorter prefixes.
  for (const char* date : {"20140625", "2014-06-26", "2014062", ""}) {
    SCOPED_TRACE(date);
    // File messages pile up over the loop, so each round checks for exactly one more than before.
    auto before = Messages().size();
    // A missing uplink procedure would show a box if it were asked.
    SetDates(Answers(date), kMissing, kMissing);
    EXPECT_FALSE(Check("0"));
    auto m = Messages();
    ASSERT_EQ(m.size(), before + 1);
    EXPECT_EQ(m.back(), Format(kTooOldSend, date));
    // Taking the display lines also empties them, which is why every round finds one and not a
    // growing number.
    auto shown = host_.log.TakeDisplay();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Color, kColorError);
  }
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(VersionCheckTest, OldUplinkPackageIsNamedTwiceInTheSecondMessage) {
  struct Case {
    const char* selector;
    const char* package;
  };
  for (const Case& c :
       {Case{"1", "pkg_sms_up_base"}, Case{"0", "pkg_sms_up"}, Case{"", "pkg_sms_up"}}) {
    SCOPED_TRACE(c.selector);
    // Only the chosen package is old; the other one would pass.
    bool base = std::string(c.package) == "pkg_sms_up_base";
    // With selector 1 the base package gets 20140528, one day below the limit, and pkg_sms_up gets
    // 20140529; for the other selectors it is the reverse. A check that asked the wrong package
    // would pass and fail the test.
    SetDates(Answers("20140626"), Answers(base ? "20140529" : "20140528"),
             Answers(base ? "20140528" : "20140529"));
    EXPECT_FALSE(Check(c.selector));
    EXPECT_EQ(Messages().back(), Format(kTooOldUplink, c.package, c.package, "20140528"));
  }
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(VersionCheckTest, UnreadableDateShowsABoxAndThenLogsIt) {
  struct Case {
    Date send, up;
    const char* package;
    const char* cause;  // part of the box text
  };
  // A failure in the send package comes with a good uplink date and the other way round, so the
  // package named in the box shows which query failed.
  const Case cases[] = {
      {kMissing, Answers("20140529"), "pkg_sms_send", "getpublisheddate"},
      {Answers("20140626"), kMissing, "pkg_sms_up", "getpublisheddate"},
      {kNullDate, Answers("20140529"), "pkg_sms_send", "p_publishedDate is NULL"},
      {Answers("20140626"), kNullDate, "pkg_sms_up", "p_publishedDate is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " " + c.cause);
    // Cleared for each case, since the count below expects exactly one box.
    box_.shown.clear();
    SetDates(c.send, c.up, Answers("20140529"));
    EXPECT_FALSE(Check("0"));
    ASSERT_EQ(box_.shown.size(), 1u);
    const ShownBox& box = box_.shown[0];
    // Only the start of the text is fixed; what follows depends on the cause, so that part is
    // searched for separately.
    std::string prefix = std::string("获取") + c.package + "包的版本信息出错：";
    EXPECT_EQ(box.text.rfind(prefix, 0), 0u) << box.text;
    EXPECT_NE(box.text.find(c.cause), std::string::npos) << box.text;
    EXPECT_EQ(box.caption, "提示");
    EXPECT_FALSE(box.information);
    EXPECT_EQ(Messages().back(), box.text);  // the same text, logged after the box
  }
}

TEST_F(VersionCheckTest, HostWindowBecomesTheOwnerOfLaterBoxes) {
  SetDates(Answers("20140626"), Answers("20140529"), Answers("20140529"));
  EXPECT_TRUE(Check("0", 0x4242));
  EXPECT_EQ(HostWindow(), uintptr_t{0x4242});
  // The window is kept outside the fixture and would otherwise stay set for later tests.
  SetHostWindow(0);
}

// Two checks run but one box and one log line are expected: a context without a connection is
// reported, while a null context just returns false.
TEST(VersionCheckWithoutDatabase, MissingConnectionTakesTheErrorPath) {
  RecordingBox box;
  SetMessageBox(&box);
  TestHost host("");
  host.ctx.DataModule = nullptr;
  EXPECT_FALSE(CheckTavrelVersion(0, &host.ctx));
  EXPECT_FALSE(CheckTavrelVersion(0, nullptr));
  // Unregistered here because box is a local and no fixture destructor clears the pointer.
  SetMessageBox(nullptr);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text,
            "获取pkg_sms_send包的版本信息出错：the host context has no database connection");
  EXPECT_EQ(host.log.FileMessages(), std::vector<std::string>{box.shown[0].text});
}

}  // namespace
}  // namespace sptavrel::testing
