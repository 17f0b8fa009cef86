/*
 * Turns the command line into an Options value. ParseOptions looks each option up in a table of
 * handlers, which pass the value to the small parsers here and write into the one Options object.
 * A parser reports bad input by throwing std::invalid_argument, which main() prints with the usage
 * text before it exits with 2. Checks that concern several options run after the loop, so the
 * order of options on the command line does not matter to them.
 */
#include "tools/tavrel-gateway/sim_options.h"

#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace tavrel_sim {

// Written by hand beside the handler table in ParseOptions: a new option has to be added to both.
const char kUsage[] =
    "usage: tavrel-gateway [--listen HOST:PORT] [--base PATH] [--account "
    "USER:PASSWORD:BALANCE]...\n"
    "       [--accounts-file FILE] [--status-delay-ms N] [--fail-status-every K] [--latency-ms N]\n"
    "       [--rate-limit N] [--fault none|reject|http500|drop]\n"
    "       [--hostile none|huge|trickle|fields|badutf8|nul] [--threads N]\n"
    "       [--tls-cert FILE --tls-key FILE] [--control-listen HOST:PORT]\n"
    "\n"
    "Run-time faults: POST <base>/_fault with a form body (GET shows the current one as JSON):\n"
    "  mode=none|reject|500|503|429|drop|slow|refuse   what to do from now on (none clears it)\n"
    "  op=Send|GetInfo|GetStatus   only that operation (default: all)\n"
    "  mobile=M                    only Sends to that mobile\n"
    "  count=N                     only the next N matching calls\n"
    "  retry-after=N               503 and 429: send Retry-After: N\n"
    "  ms=N                        slow: answer N ms late; refuse: reopen the port after N ms\n"
    "  latency_ms=N                every operation N ms late (beside any mode)\n"
    "refuse closes the port; without ms it needs --control-listen, whose port keeps serving\n"
    "the control requests (_fault, _stats, _balance, _last) and is printed as a second line,\n"
    "'control on http://HOST:PORT/BASE'.\n";

namespace {

void ParseListen(const std::string& option, const std::string& value, std::string* host,
                 int* port) {
  // The last colon splits, so a host may hold colons itself: "[::1]:80" gives "[::1]" and 80.
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw std::invalid_argument(option + " needs HOST:PORT, not '" + value + "'");
  }
  *host = value.substr(0, colon);
  int64_t n = ParseCount(option, value.substr(colon + 1));
  // Port 0 passes: Bind in main.cc then takes a free port, and for --control-listen it still turns
  // the control port on.
  if (n > 65535) throw std::invalid_argument(option + ": port out of range");
  *port = static_cast<int>(n);
}

void ParseStartFault(const std::string& value, FaultMode* mode) {
  // A name that parses as some other fault mode is refused as well; only these four can be set at
  // the start.
  if (!ParseFaultMode(value, mode) || (*mode != FaultMode::None && *mode != FaultMode::Reject &&
                                       *mode != FaultMode::Http500 && *mode != FaultMode::Drop)) {
    throw std::invalid_argument("unknown --fault " + value);
  }
}

// Gives the path one form, with a leading slash and no trailing one: "tavrel/" becomes "/tavrel",
// and an empty text becomes "/", which the size test below keeps.
std::string NormalBase(std::string base) {
  if (base.empty() || base[0] != '/') base.insert(base.begin(), '/');
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// Adds to the accounts read so far. SimState numbers accounts by their place in this list, so the
// order of --account and --accounts-file decides the numbers.
void ReadAccountsFile(const std::string& path, Options* o) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read accounts file " + path);
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends leave a '\r' that would spoil the balance; an empty line is
    // recognised only once it is gone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    o->accounts.push_back(ParseAccount(line));
  }
}

}  // namespace

int64_t ParseCount(const std::string& what, const std::string& value) {
  size_t used = 0;
  // Stays -1 when stoll throws, so an empty value, whose size equals `used`, is refused below, as
  // is a number too large for the type.
  int64_t n = -1;
  try {
    n = std::stoll(value, &used);
  } catch (const std::exception&) {
  }
  // stoll stops at the first character it cannot use: "12x" gives 12 with `used` 2 of 3, and is
  // refused here.
  if (used != value.size() || n < 0) {
    throw std::invalid_argument(what + " needs a non-negative whole number, not '" + value + "'");
  }
  return n;
}

AccountSetting ParseAccount(const std::string& text) {
  // Split at the first and the last colon, so a password may hold colons: "u:a:b:5" is user "u",
  // password "a:b" and balance 5. An empty password is accepted, an empty user is not.
  size_t first = text.find(':');
  size_t last = text.rfind(':');
  if (first == std::string::npos || first == last || first == 0) {
    throw std::invalid_argument("an account is USER:PASSWORD:BALANCE, not '" + text + "'");
  }
  AccountSetting a;
  a.user = text.substr(0, first);
  a.password = text.substr(first + 1, last - first - 1);
  a.balance = ParseCount("account balance", text.substr(last + 1));
  return a;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  // The handlers hold references to `o` and must not outlive this call. A repeated option
  // overwrites its earlier value, except that accounts add up.
  const std::map<std::string, std::function<void(const std::string&)>> handlers = {
      {"--listen", [&](const std::string& v) { ParseListen("--listen", v, &o.host, &o.port); }},
      {"--control-listen",
       [&](const std::string& v) {
         ParseListen("--control-listen", v, &o.control_host, &o.control_port);
       }},
      {"--base", [&](const std::string& v) { o.base = NormalBase(v); }},
      {"--account", [&](const std::string& v) { o.accounts.push_back(ParseAccount(v)); }},
      {"--accounts-file", [&](const std::string& v) { ReadAccountsFile(v, &o); }},
      {"--status-delay-ms",
       [&](const std::string& v) { o.status_delay_ms = ParseCount("--status-delay-ms", v); }},
      {"--fail-status-every",
       [&](const std::string& v) { o.fail_status_every = ParseCount("--fail-status-every", v); }},
      {"--latency-ms", [&](const std::string& v) { o.latency_ms = ParseCount("--latency-ms", v); }},
      {"--rate-limit", [&](const std::string& v) { o.rate_limit = ParseCount("--rate-limit", v); }},
      {"--threads",
       [&](const std::string& v) { o.threads = static_cast<int>(ParseCount("--threads", v)); }},
      {"--fault", [&](const std::string& v) { ParseStartFault(v, &o.fault); }},
      {"--hostile",
       [&](const std::string& v) {
         if (!ParseHostileMode(v, &o.hostile))
           throw std::invalid_argument("unknown --hostile " + v);
       }},
      {"--tls-cert", [&](const std::string& v) { o.tls_cert = v; }},
      {"--tls-key", [&](const std::string& v) { o.tls_key = v; }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Tested before the value is asked for, since help takes none. The empty message makes main()
    // print the usage text alone.
    if (option == "--help" || option == "-h") throw std::invalid_argument("");
    if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
    std::string value = argv[++i];
    auto handler = handlers.find(option);
    if (handler == handlers.end()) throw std::invalid_argument("unknown option " + option);
    handler->second(value);
  }
  // A smaller number is raised without a message: --threads 8 runs with 64.
  if (o.threads < 64) o.threads = 64;
  // MakeServer looks at the certificate alone, so a key without one would otherwise end in plain
  // http unnoticed.
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    throw std::invalid_argument("--tls-cert and --tls-key go together");
  }
  return o;
}

}  // namespace tavrel_sim
