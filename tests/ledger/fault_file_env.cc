/*
 * Puts faults between the code under test and the real files by wrapping each opened or replaced
 * file. Every append, and every replacement as a whole, first passes through one shared counter,
 * which decides whether it goes through, is cut short, fails or throws. Beside that, the env
 * tracks each file's length at its last sync and the files whose folder has not been synced since
 * they were made. A simulated power cut uses both records to remove or shorten the real files.
 */
#include "tests/ledger/fault_file_env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/durable.h"

namespace sptavrel::testing {

void SteppingEnv::SleepFor(Millis duration) {
  // Counted before the hook runs, so a hook that reads Sleeps() already sees this sleep.
  ++sleeps_;
  clock_.Advance(duration);
  if (OnSleep) OnSleep(duration);
}

class FaultyFile : public LockedFile {
 public:
  FaultyFile(FaultFileEnv& env, std::unique_ptr<LockedFile> real)
      : env_(env), real_(std::move(real)) {}
  const std::string& Path() const override { return real_->Path(); }
  std::string ReadAll() override { return real_->ReadAll(); }
  std::string ReadAt(size_t offset, size_t size) override { return real_->ReadAt(offset, size); }
  size_t Append(std::string_view data) override {
    // Asked before the real file is touched: a throw here leaves it unchanged. A one-byte append
    // cut in half allows 0 bytes, and the real file is then not called.
    const size_t allowed = env_.NextAppend(data.size());
    return allowed == 0 ? 0 : real_->Append(data.substr(0, allowed));
  }
  void Sync() override {
    // Failed syncs count too, but they leave the recorded length as it was, so a later power cut
    // still drops the unsynced bytes.
    ++env_.syncs_;
    if (env_.fail_syncs_) throw FileError("cannot sync " + Path() + ": Input/output error");
    real_->Sync();
    env_.synced_[Path()] = real_->Size();
  }
  void Truncate(size_t size) override {
    real_->Truncate(size);
    // An emptied file is cut on the disk too (ext4 writes a truncation back at once).
    if (env_.synced_[Path()] > size) env_.synced_[Path()] = size;
  }
  size_t Size() const override { return real_->Size(); }
  bool Created() const override { return real_->Created(); }
  std::string Moved() const override { return real_->Moved(); }
  void Rename(const std::string& new_path) override {
    // A copy, because Path() returns a reference and the old name is still needed after the
    // rename.
    const std::string old = Path();
    real_->Rename(new_path);  // which syncs the folder
    env_.Renamed(old, new_path);
  }

 private:
  FaultFileEnv& env_;
  std::unique_ptr<LockedFile> real_;
};

std::unique_ptr<LockedFile> FaultFileEnv::Wrap(std::unique_ptr<LockedFile> real) {
  return std::make_unique<FaultyFile>(*this, std::move(real));
}

std::unique_ptr<LockedFile> FaultFileEnv::OpenLockedFile(const std::string& path) {
  auto real = EnvWrapper::OpenLockedFile(path);
  // What the file held when it was opened came from an earlier run: it is on the disk.
  if (!synced_.count(path) || real->Created()) synced_[path] = real->Size();
  if (real->Created()) unlisted_.insert(path);
  return Wrap(std::move(real));
}

// The replacement counts as one append of all its contents, gathered here first.
std::unique_ptr<LockedFile> FaultFileEnv::ReplaceLockedFile(const std::string& path,
                                                            const ContentsWriter& write) {
  std::string contents;
  write([&](std::string_view piece) { contents.append(piece); });
  // A short write fails the replacement as well: of 10 bytes 5 are allowed, and it throws before
  // the real file is replaced.
  if (NextAppend(contents.size()) < contents.size())
    throw FileError("cannot write the replacement of " + path + ": disk full");
  auto real = EnvWrapper::ReplaceLockedFile(
      path, [&](const auto& append) { append(contents); });  // synced, its folder too
  synced_[path] = contents.size();
  unlisted_.erase(path);
  return Wrap(std::move(real));
}

void FaultFileEnv::SyncFolder(const std::string& folder) {
  EnvWrapper::SyncFolder(folder);
  for (auto it = unlisted_.begin(); it != unlisted_.end();)
    it = fs::FolderOf(*it) == folder ? unlisted_.erase(it) : std::next(it);
}

void FaultFileEnv::Renamed(const std::string& from, const std::string& to) {
  synced_[to] = synced_[from];
  synced_.erase(from);
  if (unlisted_.erase(from) > 0) unlisted_.insert(to);
}

// With 4 appends made so far, ShortWriteAt(1) stores 5, the number the next append will get.
void FaultFileEnv::ShortWriteAt(int append) { short_at_ = appends_ + append; }
void FaultFileEnv::FullFrom(int append) { full_from_ = appends_ + append; }
void FaultFileEnv::CrashAtAppend(int append) { crash_at_ = appends_ + append; }

void FaultFileEnv::Clear() {
  // Zero means unset, since appends are numbered from 1. The running count itself is kept.
  short_at_ = full_from_ = crash_at_ = 0;
  fail_syncs_ = false;
}

size_t FaultFileEnv::NextAppend(size_t bytes) {
  const int n = ++appends_;
  if (n == crash_at_) throw SimulatedCrash{};
  if (full_from_ > 0 && n >= full_from_) {
    errno = ENOSPC;
    throw FileError(std::string("cannot write: ") + std::strerror(ENOSPC));
  }
  if (n == short_at_) return bytes / 2;
  return bytes;
}

void FaultFileEnv::CutPower() {
  // Unlisted files go first and leave synced_ too, so the loop below cuts only the files that
  // remain.
  for (const std::string& path : unlisted_) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      throw FileError("cannot remove " + path + ": " + std::strerror(errno));
    synced_.erase(path);
  }
  unlisted_.clear();
  for (const auto& [path, synced] : synced_)
    if (truncate(path.c_str(), static_cast<off_t>(synced)) != 0 && errno != ENOENT)
      throw FileError("cannot cut " + path + ": " + std::strerror(errno));
}

}  // namespace sptavrel::testing
