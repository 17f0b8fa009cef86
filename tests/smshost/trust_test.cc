// What the service user can touch does not give it root: smshost run, password and check as root
// in folders that belong to the service user (nobody here, the owner of the home's state folder),
// who plants links in them; and the service user's own runs. Real users, real files, the real
// program; skipped without root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/profile/ini_file.h"
#include "platform/protect/protect.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/other_user.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

// A child process of the service user that swaps names in the service's folders until it is
// destroyed: each name in turn becomes a link to `target` for a moment and then its own file
// again.
class Swapper {
 public:
  Swapper(const OtherUser& user, const std::vector<std::string>& names, const std::string& target) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.Gid, user.Gid, user.Gid) != 0 ||
        ::setresuid(user.Uid, user.Uid, user.Uid) != 0)
      ::_exit(1);
    for (;;) {
      for (const std::string& name : names) {
        const std::string aside = name + ".aside", link = name + ".link";
        if (::rename(name.c_str(), aside.c_str()) != 0) continue;
        ::symlink(target.c_str(), link.c_str());
        ::rename(link.c_str(), name.c_str());
        ::usleep(1000);
        ::rename(aside.c_str(), name.c_str());
        ::usleep(1000);
      }
    }
  }
  ~Swapper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class TrustTest : public SmshostTest {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to run as root and as the service user";
    service_ = SystemUser("nobody");
    stranger_ = SystemUser("daemon");
    ASSERT_EQ(::chmod(home_.Path().c_str(), 0750), 0);
    GiveTo(home_.Path(), service_);
    for (const char* folder : {"state", "log"}) {
      const std::string path = home_.Path() + "/" + folder;
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      GiveTo(path, service_);
    }
    outside_ = outside_dir_.File("shadow");
    WriteFile(outside_, "root:secret:19000::::::\n");
    ASSERT_EQ(::chmod(outside_.c_str(), 0600), 0);
    before_ = MarkOf(outside_);
  }

  // Both files, the service's, readable by its group, as the install leaves them.
  void WriteServiceHome(const std::string& conninfo, const std::string& tavrel_ini,
                        const OtherUser* owner) {
    WriteHome(conninfo, tavrel_ini);
    for (const char* file : {"/smshost.ini", "/Tavrel.ini"}) {
      const std::string path = home_.Path() + file;
      GiveTo(path, owner != nullptr ? *owner : OtherUser{0, service_.Gid, "root"});
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    }
  }
  Outcome RunAsService(std::vector<std::string> rest, const std::string& input = "",
                       const EnvVars& env = {}) {
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(service_.Uid),
                                     "--regid=" + std::to_string(service_.Gid), "--clear-groups"};
    for (std::string& a : Cmd(std::move(rest))) args.push_back(std::move(a));
    const std::string in = home_.Path() + "/in.txt";
    WriteFile(in, input);
    Process p(args, Out(), Err(), Env(env), in);
    Outcome o;
    o.code = p.Wait(std::chrono::seconds(60));
    o.out = ReadFile(Out());
    o.err = ReadFile(Err());
    return o;
  }
  const std::string& Key() const { return key_; }
  std::string Tavrel() const { return home_.Path() + "/Tavrel.ini"; }
  // The password of pipe 1 as the service would open it.
  std::string StoredPassword() {
    ::setenv("SPTAVREL_KEYFILE", Key().c_str(), 1);
    ::setenv("SPTAVREL_HOME", home_.Path().c_str(), 1);
    std::string plain =
        protect::Unprotect(IniFile(Tavrel()).ReadString("PipeSet1", "Password", ""));
    ::unsetenv("SPTAVREL_KEYFILE");
    ::unsetenv("SPTAVREL_HOME");
    return plain;
  }
  void ExpectOutsideUnchanged() const {
    EXPECT_EQ(MarkOf(outside_), before_);
    EXPECT_EQ(ReadFile(outside_), "root:secret:19000::::::\n");
  }

  OtherUser service_, stranger_;
  std::string key_ = home_.Path() + "/machine.key";
  TempDir outside_dir_;
  std::string outside_;
  FileMark before_;
};

// The service's own home (a home it may write): the first and every later run works, as root and
// as the service user, and the key and Tavrel.ini stay the service's, with their modes.
TEST_F(TrustTest, PasswordWorksTwiceAsRootAndOnceAsTheServiceUserAndKeepsOwnersAndModes) {
  WriteServiceHome("dbname=none", Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", "old"),
                   &service_);
  const std::string inputs[] = {"first\n", "second\n", "third\n"};
  std::string key;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(inputs[i]);
    Outcome o = i < 2 ? Run({"password", "--pipe", "1"}, 30, inputs[i])
                      : RunAsService({"password", "--pipe", "1"}, inputs[i]);
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "the key is " + Key()));
    EXPECT_EQ(MarkOf(Tavrel()).Uid, service_.Uid);
    EXPECT_EQ(MarkOf(Tavrel()).Gid, service_.Gid);
    EXPECT_EQ(MarkOf(Tavrel()).Mode & 07777, 0640u);
    EXPECT_EQ(MarkOf(Key()).Uid, service_.Uid);
    EXPECT_EQ(MarkOf(Key()).Mode & 07777, 0600u);
    if (i == 0) key = ReadFile(Key());
    EXPECT_EQ(ReadFile(Key()), key) << "the key is made once";
    EXPECT_EQ(StoredPassword(), inputs[i].substr(0, inputs[i].size() - 1));
  }
  for (const auto& entry : std::filesystem::directory_iterator(home_.Path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// The installed layout: the home and Tavrel.ini are root's (readable by the service's group). The
// service user cannot replace Tavrel.ini: `password` says so before asking, `check` advises the
// command that works, and that command works, twice.
TEST_F(TrustTest, InRootsHomeTheServiceUserIsToldTheCommandThatWorksAndItWorks) {
  GiveTo(home_.Path(), {0, service_.Gid, "root"});
  const std::string var = home_.Path() + "/var";  // the key's folder, the service's
  ASSERT_EQ(::mkdir(var.c_str(), 0700), 0);
  GiveTo(var, service_);
  key_ = var + "/machine.key";
  const EnvVars env = {{"SPTAVREL_KEYFILE", key_}};
  WriteServiceHome("host=127.0.0.1 port=1 dbname=none connect_timeout=1",
                   Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", "plain"), nullptr);
  const std::string command = "sudo smshost --home " + home_.Path() + " password --pipe 1";
  Outcome refused = RunAsService({"password", "--pipe", "1"}, "pw\n", env);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Has(refused.err, "cannot be replaced by this user"));
  EXPECT_TRUE(Has(refused.err, "run: " + command));
  Outcome advice = RunAsService({"check"}, "", env);
  EXPECT_TRUE(Has(advice.out, "Password: stands in the clear; set it with " + command));
  for (const char* pw : {"one\n", "two\n"}) {
    Outcome o = Run({"password", "--pipe", "1"}, 30, pw, env);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(MarkOf(Tavrel()).Uid, 0u);
    EXPECT_EQ(MarkOf(Tavrel()).Gid, service_.Gid);
    EXPECT_EQ(MarkOf(Tavrel()).Mode & 07777, 0640u);
    EXPECT_EQ(MarkOf(Key()).Uid, service_.Uid);  // made in the service's folder: the service's
  }
  EXPECT_EQ(StoredPassword(), "two");
  Outcome opens = RunAsService({"check"}, "", env);
  EXPECT_EQ(opens.out.find("Password:"), std::string::npos) << opens.out;
}

// The service user swaps the key, then Tavrel.ini, for a link to a file of root's, again and
// again, while root runs `password` in a loop: some runs are refused, none changes the file.
TEST_F(TrustTest, LinksSwappedInDuringPasswordNeverChangeAFileOutside) {
  WriteServiceHome("dbname=none", Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", "old"),
                   &service_);
  ASSERT_EQ(Run({"password", "--pipe", "1"}, 30, "first\n").code, 0);
  for (const std::string& name : {Key(), Tavrel()}) {
    int worked = 0;
    {
      Swapper swapper(service_, {name}, outside_);
      for (int i = 0; i < 40; ++i)
        worked += Run({"password", "--pipe", "1"}, 30, "again\n").code == 0;
    }
    ExpectOutsideUnchanged();
    std::printf("%s swapped: %d of 40 password runs worked\n", name.c_str(), worked);
  }
  EXPECT_EQ(MarkOf(Key()).Uid, service_.Uid);
}

// Root starts the service by hand while the service user has planted a journal and the log file
// as links to files of root's: both are refused with a line naming them, and neither file
// changes. A state folder of a third user is refused at the start, by run and by check.
TEST_F(TrustTest, RunAsRootRefusesPlantedFilesAndAStrangersStateFolder) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:1000"});
  WriteServiceHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"), &service_);
  const std::string journal = home_.Path() + "/state/send-9-9.journal";
  const std::string log = home_.Path() + "/log/SmsService.log";
  ASSERT_EQ(::symlink(outside_.c_str(), journal.c_str()), 0);
  ASSERT_EQ(::symlink(outside_.c_str(), log.c_str()), 0);
  const std::string one_message =
      "INSERT INTO tsms_send (l_childpipe, c_mobile, c_content, l_carrier) "
      "VALUES (1, '13800000001', 'hello', 0)";
  db.Exec(one_message);
  Outcome o = Run({"run", "--until-drained", "--timeout", "60"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_TRUE(Has(o.out, "journal " + journal + " is a symbolic link; it is not replayed"));
  EXPECT_TRUE(Has(o.out, "the log file " + log + " is a symbolic link"));
  ExpectOutsideUnchanged();

  const std::string theirs = outside_dir_.File("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  GiveTo(theirs, stranger_);
  const std::string says = "the state folder " + theirs +
                           " (mode 0700) is owned by user 1 (daemon), not by this process's "
                           "user 0 (root) or the service user 65534 (nobody)";
  EXPECT_EQ(sim.Total("segments"), "1");
  db.Exec(one_message);
  Outcome refused =
      Run({"run", "--until-drained", "--timeout", "60"}, 90, "", {{"SPTAVREL_STATE_DIR", theirs}});
  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  EXPECT_TRUE(Has(refused.out, says));
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
  Outcome check = Run({"check"}, 60, "", {{"SPTAVREL_STATE_DIR", theirs}});
  EXPECT_TRUE(Has(check.out, "error: state: " + says + "; run refuses it"));
  EXPECT_EQ(sim.Total("segments"), "1");  // nothing sent without the state folder
}

// A gateway address that carries its credentials: the password is in none of the banner, the
// log, check's lines and stats.
TEST_F(TrustTest, AGatewayPasswordInTheAddressIsShownNowhere) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:1000"});
  const std::string url = "http://gwuser:topsecret@" + sim.Url().substr(7);
  const std::string shown = "http://gwuser:***@" + sim.Url().substr(7);
  WriteServiceHome(db.ConnInfo(), Pipe(1, "Main", url, true, true, "u1", "p1"), &service_);
  Outcome check = Run({"check"});
  EXPECT_TRUE(Has(check.out, "ok: pipe 1 [PipeSet1]: gateway " + shown + " answers"));
  Outcome run = Run({"run", "--until-drained", "--timeout", "60"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "gateway " + shown));
  db.Exec("CALL pkg_sms_send.setpipeaccount('1', '1', '0', '1', 'POST " + url +
          "/Send answered HTTP 503');");
  Outcome stats = Run({"stats"});
  EXPECT_TRUE(Has(stats.out, "POST " + shown + "/Send answered HTTP 503"));
  Outcome json = Run({"stats", "--json"});
  for (const std::string& text :
       {check.out, check.err, run.out, run.err, LogText(), stats.out, stats.err, json.out})
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
}

// A database password that others may read: in smshost.ini's ConnectionString, or in the password
// file libpq reads.
TEST_F(TrustTest, CheckWarnsOfADatabasePasswordOthersMayRead) {
  const std::string passfile = home_.Path() + "/pgpass";
  WriteFile(passfile, "*:*:*:*:dbsecret\n");
  WriteServiceHome(
      "host=127.0.0.1 port=1 dbname=none connect_timeout=1 password=dbsecret "
      "passfile=" +
          passfile,
      Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", "p"), &service_);
  struct Case {
    mode_t ini, pass;
    bool ini_warned, pass_warned;
  } cases[] = {{0644, 0644, true, true}, {0640, 0640, false, true}, {0640, 0600, false, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((home_.Path() + "/smshost.ini").c_str(), c.ini), 0);
    ASSERT_EQ(::chmod(passfile.c_str(), c.pass), 0);
    Outcome o = Run({"check"});
    EXPECT_EQ(o.out.find("dbsecret"), std::string::npos) << o.out;
    auto said = [&](const std::string& line) { return o.out.find(line) != std::string::npos; };
    EXPECT_EQ(said("warning: " + home_.Path() +
                   "/smshost.ini: ConnectionString holds a password and the file"),
              c.ini_warned)
        << o.out;
    EXPECT_EQ(said("warning: the database password file " + passfile), c.pass_warned) << o.out;
  }
}

}  // namespace
}  // namespace sptavrel::testing
