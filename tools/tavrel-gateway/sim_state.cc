/*
 * Plays the gateway's side of the three operations from memory. GetInfo gives out an account's
 * number and reference, Send requires both and gives out a message reference, and GetStatus looks
 * that reference up. Accounts, messages, call counters and last bodies share mu_, while the fault
 * rule and its counts have fault_mu_, so a fault can be set or taken without waiting for an
 * operation. Where both locks are held, mu_ is taken first; taking them the other way round could
 * deadlock.
 */
#include "tools/tavrel-gateway/sim_state.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/tavrel-gateway/json_text.h"

namespace tavrel_sim {
namespace {

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  // Two hex digits and the terminating NUL.
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// For hex digests, where a client may write the digits a to f in either case.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Digits, after an optional '+'.
bool IsMobileNumber(const std::string& mobile) {
  // Skipping the sign and then asking for at least one more character refuses both "" and a lone
  // "+".
  const size_t first = !mobile.empty() && mobile[0] == '+' ? 1 : 0;
  return mobile.size() > first && std::all_of(mobile.begin() + first, mobile.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
}

// A missing field reads as an empty one, so callers need no separate case for it.
std::string Field(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// References stay unique across restarts of the simulator, so a database that outlives one run
// never sees a reference twice.
std::string StartPrefix() {
  // Microseconds since the epoch in hex, at most 16 digits, so the buffer has room to spare.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%llx",
                static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  return prefix;
}

}  // namespace

SimState::SimState(const Options& options)
    : status_delay_(options.status_delay_ms),
      fail_status_every_(options.fail_status_every),
      rate_limit_(options.rate_limit),
      reference_prefix_(StartPrefix()),
      hostile_(options.hostile),
      decoration_(FieldDecoration(options.hostile)),
      latency_ms_(options.latency_ms) {
  fault_.mode = options.fault;
  // A reject set at the start is for Send alone, so GetInfo and GetStatus go on working.
  if (fault_.mode == FaultMode::Reject) fault_.op = "Send";
  for (const AccountSetting& setting : options.accounts) {
    Account a;
    a.setting = setting;
    // Numbers start at 1 in the order of the options: the first account is 1 with "REF1".
    // FindAccount compares with both.
    a.no = static_cast<int32_t>(accounts_.size() + 1);
    a.ref = "REF" + std::to_string(a.no);
    accounts_.push_back(std::move(a));
  }
}

std::string SimState::GetInfo(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counted before the user is looked up, so the total can exceed the sum of the accounts' own
  // counts.
  ++getinfo_calls_;
  std::string user = Field(f, "user");
  for (Account& a : accounts_) {
    if (a.setting.user != user) continue;
    ++a.getinfo_calls;
    // `pwd` carries the MD5 of the password in hex, not the password. With two accounts of one
    // user name, the first decides and the second is never tried.
    if (!SameNoCase(Md5Hex(a.setting.password), Field(f, "pwd"))) return "wrong password";
    // Error texts stay as they are: a decoration holding ';' would make them read as accounts.
    return std::to_string(a.no) + ";" + a.ref + decoration_ + ";" +
           std::to_string(a.setting.balance) + decoration_;
  }
  // The name is echoed so a caller can see what arrived; without ';' the reply stays an error.
  user.erase(std::remove(user.begin(), user.end(), ';'), user.end());
  return "unknown user " + user;
}

// Number and reference must both match. The pointer leads into accounts_, which is filled in the
// constructor alone and so never moves its elements; use it only while mu_ is held.
SimState::Account* SimState::FindAccount(const Fields& f) {
  std::string no = Field(f, "accountno"), ref = Field(f, "accountref");
  // Clients send back the reference as GetInfo gave it, decoration included.
  if (hostile_ != HostileMode::None) ref = Undecorated(ref);
  for (Account& a : accounts_) {
    if (std::to_string(a.no) == no && a.ref == ref) return &a;
  }
  return nullptr;
}

std::string SimState::NextReference() {
  return reference_prefix_ + "-" + std::to_string(next_reference_++);
}

// Call it last before accepting, because an empty result has already used up a place in the rate
// limit. Send rejects bad mobiles and faults first, so those cost nothing.
std::string SimState::HoldCause(Account& a) {
  if (a.setting.balance <= 0) return "insufficient balance";
  if (rate_limit_ <= 0) return "";
  const auto now = std::chrono::steady_clock::now();
  // A window opens with the first send that comes a second or more after the last one opened. With
  // a limit of 2, the third send within it is held, and held sends are not counted.
  if (now - a.window_start >= std::chrono::seconds(1)) {
    a.window_start = now;
    a.window_sends = 0;
  }
  if (a.window_sends >= rate_limit_) return "rate limit exceeded";
  ++a.window_sends;
  return "";
}

bool SimState::SetBalance(const std::string& user, int64_t balance) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Account& a : accounts_) {
    if (a.setting.user != user) continue;
    // Takes effect with the next Send: 0 or less holds the account, and a positive balance frees
    // it again.
    a.setting.balance = balance;
    return true;
  }
  return false;
}

FaultRule SimState::TakeFault(const std::string& op, const std::string& mobile) {
  std::lock_guard<std::mutex> lock(fault_mu_);
  if (!Applies(fault_, op, mobile)) return FaultRule();
  // Copied before the count goes down, so the last counted call still gets the rule. With count 2,
  // two calls are answered by it and the third finds none; count 0 never runs out.
  FaultRule taken = fault_;
  ++answered_[taken.mode];
  if (fault_.count > 0 && --fault_.count == 0) fault_ = FaultRule();
  return taken;
}

void SimState::SetFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(fault_mu_);
  // Only the change into a refusal counts: a new refuse rule set during one finds the port closed
  // already.
  if (rule.mode == FaultMode::Refuse && fault_.mode != FaultMode::Refuse) ++refusals_;
  fault_ = rule;
}

FaultRule SimState::Fault() {
  std::lock_guard<std::mutex> lock(fault_mu_);
  return fault_;
}

void SimState::EndRefusal() {
  std::lock_guard<std::mutex> lock(fault_mu_);
  if (fault_.mode == FaultMode::Refuse) fault_ = FaultRule();
}

std::string SimState::Send(const Fields& f, bool reject) {
  std::lock_guard<std::mutex> lock(mu_);
  ++send_calls_;
  // The NUL keeps the two parts apart: mobile "12" with content "3" must not equal mobile "1" with
  // content "23".
  const std::string pair = Field(f, "mobile") + '\0' + Field(f, "content");
  send_pairs_.insert(pair);
  Account* a = FindAccount(f);
  if (a == nullptr) return "fail;unknown account" + decoration_;
  if (!IsMobileNumber(Field(f, "mobile"))) {
    ++a->rejected;
    return "fail;invalid mobile" + decoration_;
  }
  // The field modes reject every second send, so that causes carry their decoration as well.
  if (reject || (!decoration_.empty() && send_calls_ % 2 == 0)) {
    ++a->rejected;
    return "fail;rejected by the gateway" + decoration_;
  }
  if (std::string cause = HoldCause(*a); !cause.empty()) {
    ++a->held;
    return "hold;" + cause + decoration_;
  }
  // Cannot fall below 0: HoldCause has just seen a positive balance, and mu_ is held since.
  --a->setting.balance;
  ++a->segments;
  // Reached by accepted sends alone, so repeating a send that was held or rejected is not a
  // repeated pair.
  if (!a->pairs.insert(pair).second) ++a->repeated_pairs;
  // Read before NextReference advances it, so it is the number at the end of this reference. With
  // fail_status_every_ 3, messages 3, 6 and 9 fail.
  int64_t serial = next_reference_;
  std::string ref = NextReference();
  a->references.insert(ref);
  bool fails = fail_status_every_ > 0 && serial % fail_status_every_ == 0;
  // The outcome is fixed here, so asking for the status again gives the same answer.
  messages_[ref] = Message{std::chrono::steady_clock::now(), fails || !decoration_.empty()};
  return "success;0;" + ref + decoration_;
}

std::string SimState::GetStatus(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  ++status_calls_;
  std::string ref = Field(f, "msgref");
  auto it = messages_.find(hostile_ == HostileMode::None ? ref : Undecorated(ref));
  if (it == messages_.end()) return "1;unknown message reference" + decoration_;
  // An empty reply means no status yet; the delay runs from the moment Send accepted the message.
  if (std::chrono::steady_clock::now() - it->second.accepted < status_delay_) return "";
  // In the field modes every status fails, so that its cause carries the decoration.
  return it->second.fails ? "1;UNDELIV" + decoration_ : "0;";
}

std::string SimState::StatsJson() {
  // Held to the end, so the totals agree with the accounts listed before them.
  std::lock_guard<std::mutex> lock(mu_);
  int64_t segments = 0, rejected = 0, held = 0, repeated = 0;
  size_t distinct = 0;
  std::string json = "{\"accounts\":[";
  for (size_t i = 0; i < accounts_.size(); ++i) {
    const Account& a = accounts_[i];
    if (i > 0) json += ",";
    json += "{\"accountNo\":" + std::to_string(a.no) + ",\"accountRef\":" + JsonString(a.ref) +
            ",\"user\":" + JsonString(a.setting.user) +
            ",\"balance\":" + std::to_string(a.setting.balance) +
            ",\"segments\":" + std::to_string(a.segments) +
            ",\"rejected\":" + std::to_string(a.rejected) + ",\"held\":" + std::to_string(a.held) +
            ",\"distinctReferences\":" + std::to_string(a.references.size()) +
            ",\"repeatedPairs\":" + std::to_string(a.repeated_pairs) +
            ",\"getInfoCalls\":" + std::to_string(a.getinfo_calls) + "}";
    segments += a.segments;
    rejected += a.rejected;
    held += a.held;
    repeated += a.repeated_pairs;
    distinct += a.references.size();
  }
  json += "],\"totals\":{\"segments\":" + std::to_string(segments) +
          ",\"rejected\":" + std::to_string(rejected) + ",\"held\":" + std::to_string(held) +
          ",\"distinctReferences\":" + std::to_string(distinct) +
          ",\"repeatedPairs\":" + std::to_string(repeated) +
          ",\"getInfoCalls\":" + std::to_string(getinfo_calls_) +
          ",\"sendCalls\":" + std::to_string(send_calls_) +
          ",\"distinctSendPairs\":" + std::to_string(send_pairs_.size()) +
          ",\"getStatusCalls\":" + std::to_string(status_calls_) + "}," + FaultCountsJson() + "}\n";
  return json;
}

// A fragment without outer braces, for StatsJson to place in its object. It is called with mu_
// held, so it must not take that lock.
std::string SimState::FaultCountsJson() {
  std::lock_guard<std::mutex> lock(fault_mu_);
  std::string json = "\"faults\":{";
  for (FaultMode mode : {FaultMode::Reject, FaultMode::Http500, FaultMode::Http503,
                         FaultMode::Http429, FaultMode::Drop, FaultMode::Slow}) {
    // The text ends in '{' only before the first entry, which is the one that needs no comma.
    if (json.back() != '{') json += ",";
    // Indexing adds a mode that has answered nothing yet with 0, so the report has the same keys
    // each time.
    json += JsonString(FaultModeName(mode)) + ":" + std::to_string(answered_[mode]);
  }
  return json + "},\"refusals\":" + std::to_string(refusals_);
}

void SimState::RecordBody(const std::string& operation, const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the body before it, so with several clients it is whichever call was recorded last.
  last_bodies_[operation] = body;
}

std::string SimState::LastBody(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = last_bodies_.find(operation);
  return it == last_bodies_.end() ? std::string() : it->second;
}

}  // namespace tavrel_sim
