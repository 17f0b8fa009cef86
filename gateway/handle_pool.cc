#include "gateway/handle_pool.h"

#include <curl/curl.h>

namespace tavrel {
namespace {

// Idle handles kept beyond this are closed; enough for every worker of a busy host.
constexpr size_t kMaxIdleHandles = 64;

}  // namespace

HandlePool::HandlePool() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HandlePool::~HandlePool() {
  idle_.clear();
  curl_global_cleanup();
}

std::unique_ptr<EasyCall> HandlePool::Take() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<EasyCall> call = std::move(idle_.back());
      idle_.pop_back();
      return call;
    }
  }
  return std::make_unique<EasyCall>();
}

void HandlePool::Give(std::unique_ptr<EasyCall> call) {
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(call));
}

HandlePool& Pool() {
  static HandlePool pool;
  return pool;
}

}  // namespace tavrel
