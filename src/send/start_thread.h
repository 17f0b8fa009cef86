// TStartThread: the one-shot starter of a send group. It keeps the one-second spacing of the
// workers off the host's thread.
//
// Lifetime: starts running in the constructor; the destructor waits until it has finished.
#pragma once

#include <sptavrel/host.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/env/env.h"
#include "src/send/pipe_send.h"

namespace sptavrel {

class TStartThread {
 public:
  // `publish` receives the group as soon as it exists, before it is built, so the host's calls
  // see it grow; `finished` is called last, on the starter's thread, in every case.
  TStartThread(THostContext* host, Env& env,
               std::function<void(std::shared_ptr<TPipeSend>)> publish,
               std::function<void()> finished);
  ~TStartThread();
  TStartThread(const TStartThread&) = delete;
  TStartThread& operator=(const TStartThread&) = delete;

  THostContext* HostContext() const { return host_; }

 private:
  void Run();

  THostContext* const host_;
  Env& env_;
  std::function<void(std::shared_ptr<TPipeSend>)> publish_;
  std::function<void()> finished_;
  std::thread thread_;  // last: starts once the members above are set
};

}  // namespace sptavrel
