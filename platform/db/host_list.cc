/*
 * Lets libpq parse the conninfo, splits its host, hostaddr and port values at commas, and pairs
 * the items by position into one keyword set per host. The lists are checked against each other
 * before any pairing, so the indexing in the final loops stays in range. A check that does not
 * hold ends in an empty result, never a partial list.
 */
#include "platform/db/host_list.h"

#include <libpq-fe.h>

#include <memory>
#include <string_view>

namespace sptavrel::db {
namespace {

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// Keeps empty items, so that AnyEmpty can see them: "a,,b" gives "a", "", "b", and "a," gives "a",
// "". Even an empty string gives one empty item.
std::vector<std::string> SplitCommas(const std::string& list) {
  std::vector<std::string> items;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    items.push_back(list.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

bool AnyEmpty(const std::vector<std::string>& items) {
  for (const std::string& item : items)
    if (item.empty()) return true;
  return false;
}

}  // namespace

std::vector<HostKeywords> HostAttempts(const std::string& conninfo) {
  std::unique_ptr<PQconninfoOption, OptionsFree> parsed(PQconninfoParse(conninfo.c_str(), nullptr));
  if (!parsed) return {};
  std::string host, hostaddr, port, session_attrs;
  for (PQconninfoOption* o = parsed.get(); o->keyword != nullptr; ++o) {
    // PQconninfoParse leaves val null for keywords the string does not set; it fills in no
    // defaults or environment values.
    if (o->val == nullptr) continue;
    const std::string_view key = o->keyword;
    if (key == "host") host = o->val;
    if (key == "hostaddr") hostaddr = o->val;
    if (key == "port") port = o->val;
    if (key == "target_session_attrs") session_attrs = o->val;
  }
  // An absent host must become an empty list: SplitCommas would make it one empty item, and
  // AnyEmpty would then refuse a conninfo with only hostaddr.
  const std::vector<std::string> hosts =
      host.empty() ? std::vector<std::string>{} : SplitCommas(host);
  const std::vector<std::string> addrs =
      hostaddr.empty() ? std::vector<std::string>{} : SplitCommas(hostaddr);
  const std::vector<std::string> ports =
      port.empty() ? std::vector<std::string>{} : SplitCommas(port);
  const size_t count = std::max(hosts.size(), addrs.size());
  if (count <= 1 || AnyEmpty(hosts) || AnyEmpty(addrs) || AnyEmpty(ports)) return {};
  // A single port serves every host, but three hosts with two ports are refused.
  if ((!hosts.empty() && hosts.size() != count) || (!addrs.empty() && addrs.size() != count) ||
      (ports.size() > 1 && ports.size() != count))
    return {};

  // The empty pass adds no target_session_attrs, so the conninfo's own value stays in force.
  std::vector<std::string> passes{""};
  // Hosts a,b then give four attempts: a standby, b standby, a any, b any.
  if (session_attrs == "prefer-standby") passes = {"standby", "any"};
  std::vector<HostKeywords> attempts;
  for (const std::string& pass : passes) {
    for (size_t i = 0; i < count; ++i) {
      HostKeywords keywords;
      if (!hosts.empty()) keywords.push_back({"host", hosts[i]});
      if (!addrs.empty()) keywords.push_back({"hostaddr", addrs[i]});
      if (!ports.empty()) keywords.push_back({"port", ports.size() == 1 ? ports[0] : ports[i]});
      if (!pass.empty()) keywords.push_back({"target_session_attrs", pass});
      attempts.push_back(std::move(keywords));
    }
  }
  return attempts;
}

}  // namespace sptavrel::db
