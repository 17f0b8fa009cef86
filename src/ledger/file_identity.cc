/*
 * Tells why the shared state no longer stands: the held folder is asked first, then the instance
 * file, then the reason a worker marked. The first marked reason stays.
 */
#include "src/ledger/file_identity.h"

namespace sptavrel {

std::string StateFiles::Changed() const {
  if (std::string why = folder_.Changed(); !why.empty())
    return "the state folder " + folder_.Path() + " " + why;
  if (std::string why = instance_.Changed(); !why.empty())
    return "the installation's id " + instance_.Path() + " " + why;
  // Spares the lock while nothing is marked; MarkChanged sets the text before the flag.
  if (!any_marked_.load()) return {};
  std::lock_guard<std::mutex> lock(mu_);
  return marked_;
}

void StateFiles::MarkChanged(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!marked_.empty()) return;
  marked_ = "another worker of this installation found that " + why;
  any_marked_.store(true);
}

}  // namespace sptavrel
