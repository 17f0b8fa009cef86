// Files in folders that another user may write.
//
// The state folder, the log folder and the machine key's folder belong to the service's user,
// while root runs the host by hand, sets passwords and checks in them. Whoever can write such a
// folder can put a symbolic link, a hard link, a FIFO or a file of their own under a name the host
// uses; a root process that followed it would append to, truncate or hand over any file of the
// system. Every file the host opens there goes through this unit, which keeps to these rules:
//
// - a file is opened with O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK (a FIFO cannot hold the
//   open up; O_NONBLOCK is cleared once the file passed), so a symbolic link as the last part of
//   the name is refused, never followed;
// - the file is judged on its descriptor (fstat), never by its name: a regular file, with one link
//   (a hard link to another file is refused), owned by a user this process trusts and, where the
//   rule says so, with no permission for group or others;
// - a file is created only exclusively (O_CREAT | O_EXCL), so a name planted between a look and
//   the creation is refused instead of followed; a file that root creates in a folder of the
//   service user is given to that user and the folder's group (fchown on the new descriptor), so
//   the service can go on with it;
// - owners and modes change with fchown and fchmod on a descriptor, never by name;
// - a folder is judged on a descriptor opened with O_DIRECTORY (and O_NOFOLLOW where the rule says
//   so): owned by a user this process trusts and not writable by group or others, or, where the
//   rule says so, not open to them at all.
//
// Trusted users (Trust): the process's own user; root, unless the rule leaves it out; and, for a
// process that runs as root, the service user it was installed for: the owner of the home's state
// folder ($SPTAVREL_HOME/state; when that does not exist, /var/lib/sptavrel/state, the packaged
// installation's). Root thus accepts the service's own files and folders and those of nobody
// else: a state folder named by $SPTAVREL_STATE_DIR that belongs to a third user is refused.
//
// Refusals throw TrustError, whose text names the file or folder and says why. Nothing is written,
// truncated or changed before a file has passed. Thread-safe: no state beyond the environment and
// the file system, read at each call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sptavrel::fs {

class TrustError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open descriptor, closed when the owner goes. Empty (-1) for a file that does not exist.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();  // the caller closes it
  void Reset();

 private:
  int fd_ = -1;
};

// The users whose files and folders a process accepts.
struct Trust {
  std::vector<uid_t> Users;
  bool Accepts(uid_t owner) const;
  // "this process's user 0 (root) or the service user 65534 (nobody)", for refusals.
  std::string Describe() const;
};

// The process's own user, root unless `with_root` is false, and, for a root process, the service
// user.
Trust ProcessTrust(bool with_root = true);
// The owner of the home's state folder (see above), for a root process only; nullopt for another
// process, when there is no such folder, or when root owns it.
std::optional<uid_t> ServiceUser();
// The folder "state" in the home ($SPTAVREL_HOME, else the folder of the running program).
std::string HomeStateFolder();
// Where the state is kept: $SPTAVREL_STATE_DIR, else HomeStateFolder(); no trailing slash.
std::string StateFolder();

struct FolderRule {
  bool Private = false;  // refused when open to group or others at all (else: when writable)
  bool NoLink = false;   // refused when the name itself is a symbolic link
  bool WithRoot = true;  // root is trusted as an owner (ProcessTrust's with_root)
};

// Opens `path` as a folder (O_DIRECTORY | O_CLOEXEC; O_PATH when it may not be read) and judges
// it. `what` begins the refusal ("the state folder"). Throws TrustError; an empty Fd with errno
// ENOENT when it does not exist.
Fd OpenFolder(const std::string& path, const FolderRule& rule, std::string_view what);

// The state folder (the journals and the instance id, with mobile numbers and texts): a real
// folder, not a link; owned by this process's user (a root process: or the service user, whose
// folder it is); open to nobody else. A folder of this process's own that group or others may
// read but not write is narrowed to 0700 on its descriptor when `narrow` is set; every other
// departure is refused. An empty Fd with errno ENOENT when it does not exist.
Fd OpenStateFolder(const std::string& path, bool narrow);

struct FileRule {
  bool Private = false;  // refused when open to group or others (the machine key)
};

// Opens an existing file with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND as wanted;
// O_CREAT, O_EXCL and O_TRUNC are not allowed) and judges it. An empty Fd with errno ENOENT (or
// ENOTDIR) when it does not exist; TrustError when it is refused or cannot be opened.
Fd OpenExisting(const std::string& path, int flags, const FileRule& rule, std::string_view what);
// Creates `path` exclusively with `mode` and opens it with `flags`; an empty Fd with errno EEXIST
// when the name is taken (by anything, a link included). TrustError for other failures.
Fd CreateNew(const std::string& path, int flags, mode_t mode, std::string_view what);
// OpenExisting, else CreateNew; a name taken between the two is opened and judged. `created`,
// when given, tells whether the file was made.
Fd OpenOrCreate(const std::string& path, int flags, mode_t mode, const FileRule& rule,
                std::string_view what, bool* created = nullptr);
// Creates a new file of mode 0600 under a name made from `prefix` and six random characters, in
// the same folder, for a file written whole and then moved or linked into place. Sets `path` to
// the name. TrustError when the folder cannot take it.
Fd CreateTemporary(const std::string& prefix, std::string& path, std::string_view what);

// Judges an open descriptor by the rules above (regular, one link, owner, mode), for a file that
// was opened elsewhere. Throws TrustError naming `path`.
void CheckOpenFile(int fd, const std::string& path, const FileRule& rule, std::string_view what);
// Whether the entry `name` of the open folder is a regular file, with one link, owned by a user
// the process trusts; it is not followed when it is a link. Sets `why` when it is not.
bool IsTrustedEntry(int folder_fd, const std::string& name, std::string* why);

// Gives the open file the owner, group and permission bits of `like` (fstat of another file), as
// root; as another user the permission bits, and the group where the user is in it. Throws
// TrustError naming `path`.
void TakeOwnerAndMode(int fd, const struct stat& like, const std::string& path);

// "0640", for messages.
std::string ModeText(mode_t mode);
// "user 65534 (nobody)", for messages.
std::string UserText(uid_t uid);

}  // namespace sptavrel::fs
