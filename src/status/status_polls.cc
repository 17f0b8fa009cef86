#include "src/status/status_polls.h"

namespace sptavrel {

void PostponedPolls::Add(const std::string& sendserial) {
  if (!serials_.empty()) serials_ += ',';
  serials_ += sendserial;
}

void PostponedPolls::Flush() {
  if (serials_.empty()) return;
  const std::string serials = std::move(serials_);
  serials_.clear();
  proc_.Close();
  proc_.ClearParameters();
  proc_.CreateParameter("p_sendserials", db::DataType::String, 0, serials);
  proc_.ExecProc();
}

}  // namespace sptavrel
