/*
 * Joins serials with commas, "7" then "9" giving "7,9", and sends the list in one call, clearing
 * it only once that succeeds.
 */
#include "src/status/status_polls.h"

namespace sptavrel {

void PagePolls::HandBack(const std::string& sendserial) {
  if (!handed_back_.empty()) handed_back_ += ',';
  handed_back_ += sendserial;
}

void PagePolls::Flush() {
  if (handed_back_.empty()) return;
  release_.Close();
  release_.ClearParameters();
  release_.CreateParameter("p_sendserials", db::DataType::String, 0, handed_back_);
  release_.ExecProc();
  handed_back_.clear();
}

}  // namespace sptavrel
