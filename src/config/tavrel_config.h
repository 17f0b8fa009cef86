// The pipe configuration store, read from Tavrel.ini at library load.
//
// Concurrency: workers and the exports read items from their own threads while the dialog, on
// the host's UI thread, edits them. Numbers and flags are atomics; texts are SharedText, read
// and replaced whole under a small lock. The collection's structure is guarded by TTavrelSet's
// lock; an item is never freed while a PipeHold on it exists (the dialog refuses to remove it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace sptavrel {

class IniFile;

// A text field that other threads read whole: old or new, never half replaced.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText& other) : value_(other.get()) {}
  SharedText& operator=(const SharedText& other) {
    set(other.get());
    return *this;
  }
  std::string get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::string value_;  // guarded by mu_
};

class TTavrelSetItem {
 public:
  std::atomic<int32_t> PipeNo{0};
  SharedText PipeName;
  SharedText DownWebAddresss;
  std::atomic<bool> UseSendThread{false};
  std::atomic<bool> UseReceiveThread{false};
  std::atomic<bool> UseStatusThread{false};
  std::atomic<bool> ProcessFail{false};
  std::atomic<int32_t> SendThreadCnt{0};
  std::atomic<uint8_t> UseLong{0};
  std::atomic<bool> SendMobile{false};
  std::atomic<bool> SendUnicom{false};
  std::atomic<bool> SendTelecom{false};
  std::atomic<int32_t> FetchMaxCnt{0};
  std::atomic<int32_t> FetchPauseSecond{0};
  std::atomic<int32_t> StatusPauseMinute{0};
  std::atomic<int32_t> InDay{0};
  SharedText UserName;
  SharedText Password;  // plain text in memory; protected in the file

  // Not among the eighteen fields: the state of a stored password that did not open at Load
  // (made on another machine, or altered). Password then stays empty, StoredPassword keeps the
  // text as it stood in the file and PasswordProblem says why it did not open; both are empty
  // otherwise. Save writes StoredPassword back unchanged while Password is empty, so a password
  // that cannot be read here is never lost; setting a non-empty Password replaces it. To drop it,
  // clear StoredPassword as well.
  SharedText StoredPassword;
  SharedText PasswordProblem;
  // The section the item was read from ("" for an item the dialog added); not copied by Assign.
  SharedText SectionName;

  // Copies all eighteen fields and the stored password's state.
  void Assign(const TTavrelSetItem& source);

  // Workers that hold this item for their run; the dialog never removes a held item.
  std::atomic<int32_t> Holders{0};
};

// Held by a worker for its whole run, and by a starter while it builds from its snapshot.
// REQUIRES: made under the set's lock (TTavrelSet::HoldPipe, HoldAll), so that no removal can
// come between finding an item and holding it.
class PipeHold {
 public:
  explicit PipeHold(TTavrelSetItem* item) : item_(item) {
    if (item_) ++item_->Holders;
  }
  ~PipeHold() {
    if (item_) --item_->Holders;
  }
  PipeHold(const PipeHold&) = delete;
  PipeHold& operator=(const PipeHold&) = delete;
  TTavrelSetItem* Item() const { return item_; }

 private:
  TTavrelSetItem* item_;
};

// Owns its items, in the order they were added. Thread-safe; item pointers stay valid until the
// item is deleted or the set cleared.
class TTavrelSet {
 public:
  TTavrelSetItem* Add();                   // all fields zero, empty or false
  TTavrelSetItem* Items(int index) const;  // throws std::out_of_range
  int Count() const;
  TTavrelSetItem* FindPipe(int32_t pipe_no) const;  // first match, or nullptr
  // Removes and frees the item at index; refuses (returns false) while it is held. Throws
  // std::out_of_range for an index outside the set.
  bool Delete(int index);
  // REQUIRES: no item is held (only Load clears, before any worker exists).
  void Clear();
  // A consistent snapshot of the item pointers, in order.
  std::vector<TTavrelSetItem*> Snapshot() const;
  // The first item with the number, held; nullptr when there is none.
  std::unique_ptr<PipeHold> HoldPipe(int32_t pipe_no) const;
  // Every item, in order, each held until its PipeHold goes.
  std::vector<std::unique_ptr<PipeHold>> HoldAll() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<TTavrelSetItem>> items_;  // guarded by mu_
};

class TTavrelConfig {
 public:
  explicit TTavrelConfig(std::string ini_path);  // creates Sets, IniFile, then Load()
  ~TTavrelConfig();

  // Rebuilds Sets from the file. A missing file or unreadable values give defaults, never an
  // error.
  void Load();
  // Rewrites the pipe sections; other sections stay as they are. Throws std::runtime_error
  // "Unable to write to <path>" when the file cannot be written (the sections written before
  // stay), std::runtime_error when a password cannot be protected and std::invalid_argument for
  // a text holding a line break or a password whose protected form would not be read back whole
  // (in these cases before the file is touched).
  void Save();

  IniFile& Ini() { return *IniFile_; }
  TTavrelSet Sets;

 private:
  std::unique_ptr<IniFile> IniFile_;
};

// The single configuration, alive from library load to unload (nullptr in unit tests that do not
// set one).
extern TTavrelConfig* TavrelConfig;

// Full path of Tavrel.ini: $SPTAVREL_HOME, else the folder of the host executable.
std::string TavrelIniPath();

// "1,Main;4,ABC" from the pipes, as GetTavrelPipe writes it.
std::string TavrelPipeText(const TTavrelSet& sets);

}  // namespace sptavrel
