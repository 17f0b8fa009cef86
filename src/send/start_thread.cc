#include "src/send/start_thread.h"

#include <exception>

#include "src/common/service_log.h"

namespace sptavrel {

TStartThread::TStartThread(THostContext* host, Env& env,
                           std::function<void(std::shared_ptr<TPipeSend>)> publish,
                           std::function<void()> finished)
    : host_(host),
      env_(env),
      publish_(std::move(publish)),
      finished_(std::move(finished)),
      thread_(&TStartThread::Run, this) {}

TStartThread::~TStartThread() {
  if (thread_.joinable()) thread_.join();
}

void TStartThread::Run() {
  try {
    // The starter's reference ends here, before `finished_`, so the host alone owns the group
    // once it reads the start as over.
    auto group = std::make_shared<TPipeSend>(host_, env_);
    publish_(group);
    group->Build();
  } catch (const std::exception& e) {
    LogError(host_->Log, Format("启动Tavrel短信发送线程出错: %s", e.what()), env_);
  } catch (...) {
    LogError(host_->Log, "启动Tavrel短信发送线程出错: unknown error", env_);
  }
  finished_();
}

}  // namespace sptavrel
