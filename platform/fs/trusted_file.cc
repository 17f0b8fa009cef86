/*
 * Opens and creates files and folders and judges each by owner, type, links and mode before
 * handing out its descriptor. The accepted owners are worked out afresh at each check from the
 * effective user and, for root, the owner of the state folder. Opening comes first and judging
 * second, on the descriptor, so that the thing judged is the thing used. Absence and a name
 * already taken come back as an empty Fd with errno set, which lets OpenOrCreate move between
 * opening and creating; other failures throw TrustError.
 */
#include "platform/fs/trusted_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/fs/durable.h"

namespace sptavrel::fs {
namespace {

constexpr const char* kPackagedStateFolder = "/var/lib/sptavrel/state";
// Added to each file open here except the temporary one. O_NONBLOCK keeps a FIFO from stalling the
// open, and O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The root folder "/" keeps its slash.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Falls back to the current folder when the link cannot be read.
std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

[[noreturn]] void Refuse(std::string_view what, const std::string& path, const std::string& why) {
  throw TrustError(std::string(what) + " " + path + " " + why);
}

[[noreturn]] void Fail(std::string_view what, const std::string& path, int err) {
  Refuse(what, path, std::string("cannot be opened: ") + std::strerror(err));
}

// The owner of a real folder (not a link to one), or nullopt.
std::optional<uid_t> FolderOwner(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_uid;
}

// Returns "" for an accepted owner, which the callers read as no problem.
std::string OwnerProblem(const struct stat& st, const Trust& trust) {
  if (trust.Accepts(st.st_uid)) return {};
  return "(mode " + ModeText(st.st_mode) + ") is owned by " + UserText(st.st_uid) + ", not by " +
         trust.Describe();
}

// Why a file is refused, or "" when it passes.
std::string FileProblem(const struct stat& st, const FileRule& rule, const Trust& trust) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  // A second link means the same contents are reachable under another name, perhaps outside this
  // folder.
  if (st.st_nlink != 1)
    return "has " + std::to_string(st.st_nlink) + " links (a hard link to another file)";
  if (std::string owner = OwnerProblem(st, trust); !owner.empty()) return owner;
  // 077 covers all group and other bits: 0640 & 077 is 040, so it is refused, while 0600 leaves 0
  // and passes.
  if (rule.Private && (st.st_mode & 077) != 0)
    return "has mode " + ModeText(st.st_mode) + ", open to group or others";
  return {};
}

std::string FolderProblem(const struct stat& st, const FolderRule& rule, const Trust& trust) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (std::string owner = OwnerProblem(st, trust); !owner.empty()) return owner;
  if (rule.Private && (st.st_mode & 077) != 0)
    return "has mode " + ModeText(st.st_mode) + ", open to group or others";
  // Reached by folders that need not be private: 0755 & 022 is 0 and passes, 0775 gives 020 and is
  // refused, since group members could swap its entries.
  if ((st.st_mode & 022) != 0)
    return "has mode " + ModeText(st.st_mode) + ", writable by group or others";
  return {};
}

void ClearNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A file root creates in a folder of the service user goes to that user, so that the service can
// go on with it; judged on the folder as it is, the new file changed on its descriptor.
void GiveToServiceUser(int fd, const std::string& path) {
  // Has no value unless the process is root, so for other users nothing is changed.
  std::optional<uid_t> service = ServiceUser();
  if (!service) return;
  struct stat folder {};
  // In a folder of any other owner, root's own included, the new file keeps the owner it was
  // created with.
  if (::stat(FolderOf(path).c_str(), &folder) != 0 || folder.st_uid != *service) return;
  if (::fchown(fd, folder.st_uid, folder.st_gid) != 0)
    Refuse("the new file", path,
           "cannot be given to " + UserText(folder.st_uid) + ": " + std::strerror(errno));
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far before taking the other's; the self-check above keeps an
    // Fd from closing its own.
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  // Back to -1, so a second Reset, or the destructor after it, does not close a number that may
  // since belong to another file.
  fd_ = -1;
}

bool Trust::Accepts(uid_t owner) const {
  return std::find(Users.begin(), Users.end(), owner) != Users.end();
}

std::string Trust::Describe() const {
  std::string text;
  for (size_t i = 0; i < Users.size(); ++i) {
    if (i > 0) text += " or ";
    if (i == 0) text += "this process's ";
    // Root's entry in the list of an ordinary process gets no "the service", because ServiceUser()
    // has no value there.
    if (i > 0 && Users[i] == ServiceUser()) text += "the service ";
    text += UserText(Users[i]);
  }
  return text;
}

Trust ProcessTrust(bool with_root) {
  Trust trust;
  // The own user must come first, as Describe() words the first entry as this process's.
  trust.Users.push_back(::geteuid());
  // Root is not listed twice when it is the process's own user.
  if (with_root && ::geteuid() != 0) trust.Users.push_back(0);
  if (std::optional<uid_t> service = ServiceUser()) trust.Users.push_back(*service);
  return trust;
}

std::optional<uid_t> ServiceUser() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<uid_t> owner = FolderOwner(HomeStateFolder());
  // Tried only when the home has no real state folder; one that exists decides, even if root owns
  // it.
  if (!owner) owner = FolderOwner(kPackagedStateFolder);
  if (!owner || *owner == 0) return std::nullopt;
  return owner;
}

std::string StateFolder() {
  const char* state = std::getenv("SPTAVREL_STATE_DIR");
  if (state != nullptr && *state != '\0') return WithoutTrailingSlash(state);
  return HomeStateFolder();
}

std::string HomeStateFolder() {
  const char* home = std::getenv("SPTAVREL_HOME");
  std::string folder = home != nullptr && *home != '\0' ? home : ProgramFolder();
  folder = WithoutTrailingSlash(folder);
  // A home of "/" becomes "" first, giving "/state" instead of "//state".
  return (folder == "/" ? "" : folder) + "/state";
}

Fd OpenFolder(const std::string& path, const FolderRule& rule, std::string_view what) {
  int flags = O_DIRECTORY | O_CLOEXEC | (rule.NoLink ? O_NOFOLLOW : 0);
  Fd folder(::open(path.c_str(), flags | O_RDONLY));
  // A folder this process may not read is still judged: its owner and mode say why.
  if (!folder && errno == EACCES) folder = Fd(::open(path.c_str(), flags | O_PATH));
  if (!folder) {
    // Saved because lstat below may change errno.
    const int err = errno;
    // errno is still ENOENT here, which tells the caller the folder is absent, not refused.
    if (err == ENOENT) return folder;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) && rule.NoLink) Refuse(what, path, "is a symbolic link");
      if (err == ENOTDIR) Refuse(what, path, "is not a folder");
    }
    Fail(what, path, err);
  }
  struct stat st {};
  if (::fstat(folder.Get(), &st) != 0) Fail(what, path, errno);
  std::string why = FolderProblem(st, rule, ProcessTrust(rule.WithRoot));
  if (!why.empty()) Refuse(what, path, why);
  return folder;
}

Fd OpenStateFolder(const std::string& path, bool narrow) {
  FolderRule rule{.Private = true, .NoLink = true, .WithRoot = false};
  if (narrow) {
    // The first pass leaves out only the private rule, so the owner, link and write checks still
    // hold before the mode is touched. A 0755 folder of this user becomes 0700; a 0775 one is
    // refused by OpenFolder.
    FolderRule shared = rule;
    shared.Private = false;
    Fd folder = OpenFolder(path, shared, "the state folder");
    struct stat st {};
    if (folder && ::fstat(folder.Get(), &st) == 0 && (st.st_mode & 077) != 0 &&
        st.st_uid == ::geteuid() && ::fchmod(folder.Get(), 0700) != 0)
      Refuse("the state folder", path, std::string("cannot be narrowed: ") + std::strerror(errno));
  }
  // Opened and judged again under the full rule, so a folder that is still open to others is
  // refused here.
  return OpenFolder(path, rule, "the state folder");
}

void CheckOpenFile(int fd, const std::string& path, const FileRule& rule, std::string_view what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(what, path, errno);
  std::string why = FileProblem(st, rule, ProcessTrust());
  if (!why.empty()) Refuse(what, path, why);
}

Fd OpenExisting(const std::string& path, int flags, const FileRule& rule, std::string_view what) {
  // Creating or truncating would alter the file before it was judged.
  if ((flags & (O_CREAT | O_EXCL | O_TRUNC)) != 0)
    throw std::invalid_argument("OpenExisting neither creates nor truncates");
  Fd file(::open(path.c_str(), flags | kOpenFlags));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    // O_NOFOLLOW: a link is ELOOP; O_NONBLOCK: a FIFO without a reader is ENXIO.
    if (errno == ELOOP) Refuse(what, path, "is a symbolic link");
    if (errno == ENXIO || errno == EISDIR) Refuse(what, path, "is not a regular file");
    Fail(what, path, errno);
  }
  CheckOpenFile(file.Get(), path, rule, what);
  // Only after the checks, so that later reads and writes block as usual.
  ClearNonBlocking(file.Get());
  return file;
}

Fd CreateNew(const std::string& path, int flags, mode_t mode, std::string_view what) {
  Fd file(::open(path.c_str(), flags | kOpenFlags | O_CREAT | O_EXCL, mode));
  if (!file) {
    // Left to the caller: OpenOrCreate takes it as a sign to try opening again.
    if (errno == EEXIST) return file;
    Refuse(what, path, std::string("cannot be created: ") + std::strerror(errno));
  }
  ClearNonBlocking(file.Get());
  GiveToServiceUser(file.Get(), path);
  return file;
}

Fd OpenOrCreate(const std::string& path, int flags, mode_t mode, const FileRule& rule,
                std::string_view what, bool* created) {
  // Another process may create the file between the two calls: CreateNew then returns empty, and
  // the next round opens that file with `created` set back to false.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (created != nullptr) *created = false;
    if (Fd file = OpenExisting(path, flags, rule, what)) return file;
    if (created != nullptr) *created = true;
    if (Fd file = CreateNew(path, flags, mode, what)) return file;
  }
  // Made and removed again under us each time: somebody else plays with the name.
  Refuse(what, path, "keeps appearing and disappearing; refused");
}

Fd CreateTemporary(const std::string& prefix, std::string& path, std::string_view what) {
  // mkostemp replaces the six X in place, so `path` holds the real name afterwards.
  path = prefix + "XXXXXX";
  // mkostemp creates with O_CREAT | O_EXCL and mode 0600: never through a planted name.
  Fd file(::mkostemp(path.data(), O_CLOEXEC));
  if (!file)
    Refuse(what, prefix + "XXXXXX", std::string("cannot be created: ") + std::strerror(errno));
  GiveToServiceUser(file.Get(), path);
  return file;
}

bool IsTrustedEntry(int folder_fd, const std::string& name, std::string* why) {
  // Judged by name within the open folder, without opening the entry, so the answer describes only
  // the moment of the look.
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  *why = FileProblem(st, FileRule{}, ProcessTrust());
  return why->empty();
}

void TakeOwnerAndMode(int fd, const struct stat& like, const std::string& path) {
  if (::geteuid() != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), like.st_gid);  // where the user is in that group
  else if (::fchown(fd, like.st_uid, like.st_gid) != 0)
    Refuse("the new file", path,
           "cannot be given to " + UserText(like.st_uid) + ": " + std::strerror(errno));
  // After the owner change, because fchown can clear the set-user and set-group bits that the mode
  // may carry.
  if (::fchmod(fd, like.st_mode & 07777) != 0)
    Refuse("the new file", path, std::string("cannot take its mode: ") + std::strerror(errno));
}

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type: 0100640 prints as "0640", and four digits with the ending zero
  // fit the buffer.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string UserText(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  char buf[1024];
  // A user without an entry, or one whose entry does not fit the buffer, is shown by number alone.
  if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

}  // namespace sptavrel::fs
