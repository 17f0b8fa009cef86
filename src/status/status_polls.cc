#include "src/status/status_polls.h"

namespace sptavrel {

void PagePolls::Append(std::string& list, const std::string& sendserial) {
  if (!list.empty()) list += ',';
  list += sendserial;
}

void PagePolls::Flush() {
  Call(postpone_, postponed_);
  Call(release_, handed_back_);
}

void PagePolls::Call(db::StoredProc& proc, std::string& list) {
  if (list.empty()) return;
  proc.Close();
  proc.ClearParameters();
  proc.CreateParameter("p_sendserials", db::DataType::String, 0, list);
  proc.ExecProc();
  list.clear();
}

}  // namespace sptavrel
