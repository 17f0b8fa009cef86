/*
 * Implements the locked list of pipe items and the copying of one item's settings into another.
 * Lookups, snapshots and the making of holds share the lock, while adding, deleting and clearing
 * take it exclusively. Callers get raw pointers that outlive the lock, so a thread that keeps one
 * while items may be deleted needs a hold on it.
 */
#include <stdexcept>

#include "src/config/tavrel_config.h"

namespace sptavrel {

void TTavrelSetItem::Assign(const TTavrelSetItem& source) {
  // Holders is left out because it counts the holds on this very object. Fields are copied one by
  // one, so a concurrent reader can meet new values beside old ones.
  if (&source == this) return;
  PipeNo = source.PipeNo.load();
  PipeName = source.PipeName;
  DownWebAddresss = source.DownWebAddresss;
  UseSendThread = source.UseSendThread.load();
  UseReceiveThread = source.UseReceiveThread.load();
  UseStatusThread = source.UseStatusThread.load();
  ProcessFail = source.ProcessFail.load();
  SendThreadCnt = source.SendThreadCnt.load();
  UseLong = source.UseLong.load();
  SendMobile = source.SendMobile.load();
  SendUnicom = source.SendUnicom.load();
  SendTelecom = source.SendTelecom.load();
  FetchMaxCnt = source.FetchMaxCnt.load();
  FetchPauseSecond = source.FetchPauseSecond.load();
  StatusPauseMinute = source.StatusPauseMinute.load();
  InDay = source.InDay.load();
  UserName = source.UserName;
  Password = source.Password;
  StoredPassword = source.StoredPassword;
  PasswordProblem = source.PasswordProblem;
}

TTavrelSetItem* TTavrelSet::Add() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // The vector stores pointers, so its growth moves those and leaves each item's address
  // unchanged.
  items_.push_back(std::make_unique<TTavrelSetItem>());
  return items_.back().get();
}

TTavrelSetItem* TTavrelSet::Items(int index) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

int TTavrelSet::Count() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return static_cast<int>(items_.size());
}

TTavrelSetItem* TTavrelSet::FindPipe(int32_t pipe_no) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  for (const auto& item : items_)
    if (item->PipeNo.load() == pipe_no) return item.get();
  return nullptr;
}

bool TTavrelSet::Delete(int index) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  // Holds are made under the shared lock, so the count cannot rise between this test and the
  // erase.
  if (items_[static_cast<size_t>(index)]->Holders.load() > 0) return false;
  // Later items move down: after deleting index 1 of three, the former index 2 is index 1.
  items_.erase(items_.begin() + index);
  return true;
}

void TTavrelSet::Clear() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  items_.clear();
}

std::vector<TTavrelSetItem*> TTavrelSet::Snapshot() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::vector<TTavrelSetItem*> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.get());
  return out;
}

std::unique_ptr<PipeHold> TTavrelSet::HoldPipe(int32_t pipe_no) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  // With duplicate numbers the earliest added wins. The shared lock suffices because Holders is
  // atomic.
  for (const auto& item : items_)
    if (item->PipeNo.load() == pipe_no) return std::make_unique<PipeHold>(item.get());
  return nullptr;
}

std::vector<std::unique_ptr<PipeHold>> TTavrelSet::HoldAll() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::vector<std::unique_ptr<PipeHold>> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(std::make_unique<PipeHold>(item.get()));
  return out;
}

}  // namespace sptavrel
