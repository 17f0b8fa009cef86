#include "platform/profile/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "platform/fs/trusted_file.h"
#include "platform/profile/ini_document.h"
#include "platform/text/text.h"

namespace sptavrel {
namespace {

void RequireOneLine(std::string_view what, std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument("INI " + std::string(what) + " holds a line break");
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `data` to a new file beside `path` and renames it over `path`. The new file takes the
// owner, group and mode of the one it replaces (`old`; 0644 and the creator's for a first file),
// changed on its descriptor: the folder may be the service user's, and a name there is never
// followed (see trusted_file.h). False on any failure, in which case `path` is as it was and no
// temporary file is left behind.
bool ReplaceFile(const std::string& path, const std::string& data, const struct stat* old) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  std::string temp;
  fs::Fd file;
  try {
    file = fs::CreateTemporary(
        (target.parent_path() / ("." + target.filename().string() + ".")).string(), temp,
        "the new copy of");
    if (old != nullptr)
      fs::TakeOwnerAndMode(file.Get(), *old, temp);
    else if (::fchmod(file.Get(), 0644) != 0)
      throw fs::TrustError("cannot set the mode of " + temp);
  } catch (const fs::TrustError&) {
    if (!temp.empty() && file) ::unlink(temp.c_str());
    return false;
  }
  bool ok = WriteAll(file.Get(), data) && ::fsync(file.Get()) == 0;
  ok = (::close(file.Release()) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself is made durable by flushing the folder; a failure here loses nothing.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The bytes of the file, and in `st` what it is; false when it exists but cannot be read whole
// (or is no regular file). A missing file is empty, with st_nlink 0.
bool ReadWhole(const std::string& path, std::string& bytes, struct stat& st) {
  bytes.clear();
  st = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  for (ssize_t n = 1; ok && n != 0;) {
    n = ::read(fd, buf, sizeof buf);
    if (n > 0) bytes.append(buf, static_cast<size_t>(n));
    ok = n >= 0 || errno == EINTR;
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(AbsolutePath(path)) {}

// For reading, a file that cannot be read is as good as missing.
IniDocument IniFile::ReadDocument() const {
  std::string bytes;
  struct stat st {};
  ReadWhole(path_, bytes, st);
  return IniDocument::Parse(bytes);
}

// For changing, it is not: rewriting it from nothing would lose every other section.
IniDocument IniFile::ReadForChange(struct stat& st) const {
  std::string bytes;
  if (!ReadWhole(path_, bytes, st)) throw std::runtime_error("Unable to write to " + path_);
  return IniDocument::Parse(bytes);
}

void IniFile::Replace(const IniDocument& doc, const struct stat& old) {
  if (!ReplaceFile(path_, doc.Render(), old.st_nlink > 0 ? &old : nullptr))
    throw std::runtime_error("Unable to write to " + path_);
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  size_t used = 1;  // the final zero byte
  for (std::string& name : ReadDocument().SectionNames()) {
    if (used + name.size() + 1 > kSectionBufferBytes) break;
    used += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

bool IniFile::SectionExists(std::string_view section) const {
  for (const std::string& name : ReadSections())
    if (text::AsciiUpper(name) == text::AsciiUpper(section)) return true;
  return false;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  auto value = ReadDocument().Find(section, key);
  return text::CutToChars(value ? *value : def, kMaxValueChars);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  auto value = ReadDocument().Find(section, key);
  if (!value) return def;
  return text::ParseInt32(text::CutToChars(*value, kMaxValueChars)).value_or(def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  RequireOneLine("section name", section);
  RequireOneLine("key name", key);
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos)
    throw std::invalid_argument("INI name holds ']' or '='");
  RequireOneLine("value", value);
  std::lock_guard<std::mutex> lock(write_mu_);
  struct stat old {};
  IniDocument doc = ReadForChange(old);
  doc.Set(section, key, value);
  Replace(doc, old);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  std::lock_guard<std::mutex> lock(write_mu_);
  struct stat old {};
  IniDocument doc = ReadForChange(old);
  if (doc.EraseSection(section)) Replace(doc, old);
}

}  // namespace sptavrel
