// The plug-in's two worker families as `run` drives them through the exports, the send group and
// the status worker, with what the plug-in's metrics tell of them: which wanted worker is down
// and the last line it logged.
#pragma once

#include <sptavrel/host.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/smshost/plugin.h"

namespace sptavrel::host {

// A wanted worker that is not running.
struct Shortfall {
  std::string Text;   // "pipe 2: 0 of 1 send workers running"
  std::string Ended;  // the last line it logged before it ended ("" when unknown)
};

class WorkerFamily {
 public:
  virtual ~WorkerFamily() = default;
  virtual std::string Name() const = 0;  // "the send workers", "the status worker"
  // The start is over (the send group is built). Until then nothing counts as down.
  virtual bool Built() = 0;
  virtual std::vector<Shortfall> Down() = 0;
  virtual bool Running() = 0;  // some worker of the family still runs
  virtual void Stop() = 0;     // asks every worker to end; does not wait
  virtual void Free() = 0;     // REQUIRES: !Running()
  virtual void Start() = 0;
};

// The send group. `last_error`: the last error line the host showed, for a group that ended
// without a worker's own line (its state folder could not be opened, say).
class SendFamily : public WorkerFamily {
 public:
  SendFamily(Plugin& plugin, THostContext* host, THostMetrics& metrics,
             std::function<std::string()> last_error);
  std::string Name() const override { return "the send workers"; }
  bool Built() override;
  std::vector<Shortfall> Down() override;
  bool Running() override { return p_.TavrelSendThreadIsRunning() != 0; }
  void Stop() override { p_.StopTavrelSendThread(); }
  void Free() override { p_.FreeTavrelSendThread(); }
  void Start() override;

 private:
  Plugin& p_;
  THostContext* host_;
  THostMetrics& metrics_;
  std::function<std::string()> last_error_;
  bool building_ = false;
};

// The status worker. `last_error` as for the send group (a start that failed outright).
class StatusFamily : public WorkerFamily {
 public:
  StatusFamily(Plugin& plugin, THostContext* host, THostMetrics& metrics,
               std::function<std::string()> last_error)
      : p_(plugin), host_(host), metrics_(metrics), last_error_(std::move(last_error)) {}
  std::string Name() const override { return "the status worker"; }
  bool Built() override { return true; }
  std::vector<Shortfall> Down() override;
  bool Running() override { return p_.TavrelStatusThreadIsRunning() != 0; }
  void Stop() override { p_.StopTavrelStatusThread(); }
  void Free() override { p_.FreeTavrelStatusThread(); }
  void Start() override { p_.StartTavrelStatusThread(host_); }

 private:
  Plugin& p_;
  THostContext* host_;
  THostMetrics& metrics_;
  std::function<std::string()> last_error_;
};

}  // namespace sptavrel::host
