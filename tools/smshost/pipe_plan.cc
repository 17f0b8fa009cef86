/*
 * Turns the pipe entries of Tavrel.ini into a plan and answers questions about it. ReadPlan makes
 * one PlannedPipe per entry, in file order, and the other methods read that list. SendWorkers
 * above 0 is the one mark of a sending pipe, so Sending and Workers agree on which pipes count.
 */
#include "tools/smshost/pipe_plan.h"

#include <set>

#include "src/config/tavrel_config.h"

namespace sptavrel::host {

const PlannedPipe* PipePlan::Find(int32_t pipe_no) const {
  for (const PlannedPipe& p : Pipes)
    if (p.PipeNo == pipe_no) return &p;
  return nullptr;
}

std::vector<SendingPipe> PipePlan::Sending() const {
  std::vector<SendingPipe> out;
  for (const PlannedPipe& p : Pipes)
    if (p.SendWorkers > 0) out.push_back({p.PipeNo, p.Carriers});
  return out;
}

int32_t PipePlan::Workers() const {
  int32_t n = 0;
  for (const PlannedPipe& p : Pipes) n += p.SendWorkers;
  return n;
}

PipePlan ReadPlan(const std::string& tavrel_ini) {
  PipePlan plan;
  TTavrelConfig config(tavrel_ini);
  std::set<int32_t> numbers;
  for (TTavrelSetItem* item : config.Sets.Snapshot()) {
    PlannedPipe p;
    p.PipeNo = item->PipeNo;
    p.Name = item->PipeName.get();
    p.Address = item->DownWebAddresss.get();
    p.InDay = item->InDay;
    if (item->SendMobile) p.Carriers.push_back(0);
    if (item->SendUnicom) p.Carriers.push_back(1);
    if (item->SendTelecom) p.Carriers.push_back(2);
    // A repeated PipeNo gets no slot in the send group.
    bool first = numbers.insert(p.PipeNo).second;
    // Only the first entry of a number can send: of two entries with PipeNo 5, the second keeps
    // SendWorkers 0 even when the first has its send thread switched off.
    if (item->UseSendThread && item->SendThreadCnt > 0 && first)
      p.SendWorkers = item->SendThreadCnt;
    // The first entry that asks for status wins, and its InDay becomes the plan's.
    if (item->UseStatusThread && !plan.Status) {
      plan.Status = p.Status = true;
      plan.InDay = p.InDay;
    }
    plan.Pipes.push_back(std::move(p));
  }
  return plan;
}

std::string CarrierNames(const std::vector<int>& carriers) {
  static const char* const kNames[] = {"China Mobile", "China Unicom", "China Telecom"};
  std::string out;
  for (int c : carriers)
    if (c >= 0 && c < 3) out += (out.empty() ? "" : ", ") + std::string(kNames[c]);
  return out.empty() ? "no carrier" : out;
}

}  // namespace sptavrel::host
