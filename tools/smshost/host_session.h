// The host's objects for one smshost run: log, database connection, operator, content settings,
// and the host context that points at them. They outlive every worker of the plug-in.
#pragma once

#include <sptavrel/host.h>

#include <memory>

#include "tools/smshost/host_settings.h"

namespace sptavrel::host {

class HostSession {
 public:
  explicit HostSession(const HostSettings& settings);  // opens the log's first file
  ~HostSession();                                      // closes the log, frees the queue

  // Opens the host's own connection; throws db::DbError with the server's message.
  void OpenDatabase();
  THostContext* Context() { return &context_; }
  TServiceLog& Log() { return log_; }
  db::Connection& Db() { return connection_; }
  const HostSettings& Settings() const { return settings_; }

 private:
  HostSettings settings_;
  TServiceLog log_;
  db::Connection connection_;
  TOperator operator_;
  TdmCall data_module_;
  TContentSettings content_;
  THostContext context_;
};

}  // namespace sptavrel::host
