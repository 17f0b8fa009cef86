#include "tools/smshost/host_session.h"

namespace sptavrel::host {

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
    throw NoDatabase(std::string("cannot connect to the database of smshost.ini: ") + e.what());
  }
}

}  // namespace sptavrel::host
