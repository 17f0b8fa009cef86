// Files that one writer holds for its whole life: the send journals. They reach their users
// through Env (env.h), so that a test can make a write short, a sync fail or the disk full, and
// can lose what was never synced, as a power cut would.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sptavrel {

class FileError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An open file, locked (exclusive flock) until it is destroyed. Not thread-safe.
class LockedFile {
 public:
  virtual ~LockedFile() = default;
  virtual const std::string& Path() const = 0;
  // The whole file as it stands. Throws FileError.
  virtual std::string ReadAll() = 0;
  // Up to `size` bytes from `offset`, fewer where the file ends. Throws FileError.
  virtual std::string ReadAt(size_t offset, size_t size) = 0;
  // Appends `data` with one write and returns the bytes written: fewer than asked when the disk
  // filled up. Throws FileError when nothing could be written.
  virtual size_t Append(std::string_view data) = 0;
  // Makes what was appended durable (fdatasync). Throws FileError.
  virtual void Sync() = 0;
  // Cuts the file to its first `size` bytes. Throws FileError.
  virtual void Truncate(size_t size) = 0;
  // The length the file had when it was opened, plus what was appended since, less any cut.
  virtual size_t Size() const = 0;
  // Whether opening it made it (no file had that name).
  virtual bool Created() const = 0;
  // Why the path no longer names this file (it was removed, moved away or replaced), or "" while
  // it does. Never throws.
  virtual std::string Moved() const = 0;
  // Gives the file another name in its folder, never over an existing one, and makes that
  // durable; the file stays open and locked. Throws FileError (also when the path no longer names
  // this file).
  virtual void Rename(const std::string& new_path) = 0;
};

// The real file at `path`, created with mode 0600 when missing, opened without following a
// symbolic link (a link planted in the folder is refused, never written through) and locked
// without waiting. Throws FileError naming the file and, when another process holds the lock,
// that process.
std::unique_ptr<LockedFile> OpenPosixLockedFile(const std::string& path);

// Writes a file's contents a piece at a time through `append`, so that a large file need not be
// held whole in memory.
using ContentsWriter = std::function<void(const std::function<void(std::string_view)>& append)>;

// A new file with the contents `write` gives, locked and synced, put in the place of `path` at
// once and whole (renamed over it, the folder synced), opened for appending. The file that had
// the name stays open wherever it is held. Throws FileError, or what `write` throws; the old file
// is then untouched.
std::unique_ptr<LockedFile> ReplacePosixLockedFile(const std::string& path,
                                                   const ContentsWriter& write);

// fsync of the folder: the names made, moved or removed in it are durable. Throws FileError.
void PosixSyncFolder(const std::string& folder);

// The names in `folder` (without "." and ".."); empty when it cannot be read.
std::vector<std::string> PosixFolderEntries(const std::string& folder);

}  // namespace sptavrel
