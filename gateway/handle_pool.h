// The idle easy handles of the library, with their live connections, and libcurl's global state.
//
// Thread safety: every function may be called from any thread; the pool's list is guarded by its
// mutex, and a lent handle belongs to its borrower alone until it is given back.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "gateway/easy_call.h"

namespace tavrel {

class HandlePool {
 public:
  HandlePool();
  ~HandlePool();  // closes the idle handles, then ends libcurl's global state

  // An idle handle, or a new one. Throws RequestError(kInternal) when none can be made.
  std::unique_ptr<EasyCall> Take();
  // Keeps the handle for the next caller, unless enough are idle already.
  void Give(std::unique_ptr<EasyCall> call);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<EasyCall>> idle_;  // guarded by mu_
};

// The library's one pool: a plain static (never thread_local), so its destructor runs when the
// library unloads and leaves nothing behind.
HandlePool& Pool();

// Borrows a handle for one request and gives it back, with its live connection, afterwards.
class Lease {
 public:
  Lease() : call_(Pool().Take()) {}
  ~Lease() { Pool().Give(std::move(call_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  EasyCall* operator->() const { return call_.get(); }

 private:
  std::unique_ptr<EasyCall> call_;
};

}  // namespace tavrel
