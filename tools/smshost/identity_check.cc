/*
 * Sets the installation id kept in the state folder against the other holders that the database
 * lists for an address, and sums it up in one finding. Without an id, any other holder is enough
 * for a warning; with one, the warning waits until such holders have rows leased. It only reads:
 * no id is made here.
 */
#include "tools/smshost/identity_check.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/trusted_file.h"
#include "platform/text/text.h"
#include "src/common/other_holders.h"

namespace sptavrel::host {
namespace {

// The id the instance file holds, "" when there is none (or it cannot be read: the state
// folder's own finding tells why).
std::string InstanceOf(const std::string& state_dir) {
  try {
    const fs::Fd fd = fs::OpenExisting(state_dir + "/instance", O_RDONLY, {}, "the instance file");
    if (!fd) return {};
    char buf[128];
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf - 1);
    // One read of at most 127 bytes; the count bounds the string, and an empty file or a failed
    // read gives "".
    return n > 0 ? text::Trim(std::string(buf, static_cast<size_t>(n))) : std::string();
  } catch (const fs::TrustError&) {
    return {};
  }
}

}  // namespace

Finding CheckIdentity(db::Connection& db, const std::string& state_dir,
                      const std::string& address) {
  const std::string instance = InstanceOf(state_dir);
  std::vector<OtherHolder> holders = OtherHolders(db, address, instance);
  int64_t leased = 0;
  for (const OtherHolder& h : holders) leased += h.Leased;
  const std::string of = "holders of this computer's address " + address + " from ";
  if (instance.empty()) {
    // The leased sum plays no part in this branch: a holder with 0 rows still brings the warning,
    // because the next start would take yet another id.
    if (holders.empty())
      return {Severity::Ok, "identity: no installation id yet; run makes one in " + state_dir};
    return {Severity::Warning, "identity: no installation id in " + state_dir +
                                   ": the next start makes a new one, while the database holds " +
                                   of + "other installations: " + Describe(holders) + "; " +
                                   kNewIdentityAdvice};
  }
  // With an id, holders that lease 0 and 0 rows are named in an Ok finding, while 0 and 3 add up
  // to 3 and reach the warning below.
  if (leased == 0)
    return {Severity::Ok,
            "identity: installation " + instance +
                (holders.empty()
                     ? ""
                     : "; " + of + "other installations hold no rows: " + Describe(holders))};
  return {Severity::Warning,
          "identity: installation " + instance + ", but the database holds " + of +
              "other installations with rows leased to them: " + Describe(holders) +
              " (another host behind this address, or this host's identity "
              "before its state folder was lost: " +
              kNewIdentityAdvice + ")"};
}

}  // namespace sptavrel::host
