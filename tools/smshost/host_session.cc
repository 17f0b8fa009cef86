#include "tools/smshost/host_session.h"

namespace sptavrel::host {
namespace {

// Peer authentication takes the role from the operating system's user: root (or an operator)
// is refused the service's role. Said with the way out.
std::string PeerHint(const std::string& message) {
  if (message.find("Peer authentication failed") == std::string::npos) return "";
  return "; peer authentication needs the role's own user: run smshost as it (sudo -u ROLE "
         "smshost ...), or as root on a home folder whose group is that user's (the package's "
         "/etc/sptavrel is root:sptavrel), which smshost then runs as";
}

}  // namespace

HostSession::HostSession(const HostSettings& settings)
    : settings_(settings), connection_(settings.ConnectionString) {
  OpenHostLog(log_, settings_.Log);
  operator_.LoginName = settings_.LoginName;
  data_module_.conn = &connection_;
  content_ = settings_.Content;
  context_.Operator = &operator_;
  context_.DataModule = &data_module_;
  context_.Log = &log_;
  context_.ContentSettings = &content_;
  context_.UplinkSelector = settings_.UplinkSelector;
  context_.InDoubtResend = settings_.InDoubtResend;
  context_.LowBalance = settings_.LowBalance;
  context_.ArchiveWindowMs = settings_.ArchiveWindowMs;
  context_.ReconcileMinutes = settings_.ReconcileMinutes;
  // Always kept: the run's supervision and health read the workers from them, whether or not
  // they are published.
  context_.Metrics = &metrics_;
}

HostSession::~HostSession() {
  connection_.Close();
  CloseHostLog(log_);
  FreeDisplayQueue(log_);
}

void HostSession::OpenDatabase() {
  if (connection_.Connected()) return;
  try {
    connection_.Open();
  } catch (const std::exception& e) {
    throw NoDatabase(std::string("cannot connect to the database of smshost.ini: ") + e.what() +
                     PeerHint(e.what()));
  }
}

}  // namespace sptavrel::host
