// The host's objects for one smshost run: log, database connection, operator, content settings,
// metrics, and the host context that points at them. They outlive every worker of the plug-in.
#pragma once

#include <sptavrel/host.h>

#include <memory>

#include "platform/db/db.h"
#include "tools/smshost/errors.h"
#include "tools/smshost/host_settings.h"

namespace sptavrel::host {

class HostSession {
 public:
  explicit HostSession(const HostSettings& settings);  // opens the log's first file
  ~HostSession();                                      // closes the log, frees the queue

  // Opens the host's own connection unless it is open; throws NoDatabase with the server's
  // message.
  void OpenDatabase();
  THostContext* Context() { return &context_; }
  TServiceLog& Log() { return log_; }
  db::Connection& Db() { return connection_; }
  const HostSettings& Settings() const { return settings_; }
  // The counters the plug-in adds to (published when [Host] Metrics is set).
  THostMetrics* Metrics() { return &metrics_; }

 private:
  HostSettings settings_;
  TServiceLog log_;
  db::Connection connection_;
  TOperator operator_;
  TdmCall data_module_;
  TContentSettings content_;
  THostMetrics metrics_;
  THostContext context_;
};

}  // namespace sptavrel::host
