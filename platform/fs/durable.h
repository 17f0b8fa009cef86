// Making a new name in a folder survive a crash of the machine: a file's own sync covers its
// data, not its entry in the folder, which the folder's sync makes durable (a file made a moment
// before a power cut, or before a disk error that e2fsck mends, is otherwise gone with its
// folder's unwritten entries).
#pragma once

#include <string>

namespace sptavrel::fs {

// The folder part of `path` ("." for a bare name, "/" for a name in the root).
std::string FolderOf(const std::string& path);

// fsync of the folder itself: the names made, moved or removed in it are on the disk after it.
// Throws std::runtime_error naming the folder.
void SyncFolder(const std::string& folder);

// fsync of an open file. Throws std::runtime_error naming `path`.
void SyncFile(int fd, const std::string& path);

}  // namespace sptavrel::fs
