// The per-machine key under which stored passwords are protected.
//
// Where it lives: $SPTAVREL_KEYFILE when set; otherwise /var/lib/sptavrel/machine.key, or, when
// that folder cannot be written, $XDG_CONFIG_HOME/sptavrel/machine.key (~/.config/... without
// XDG_CONFIG_HOME). The key is 32 random bytes in a file of mode 0600. A key file open to group
// or others (any of the mode bits 077), or owned by another user than the process's and not by
// root, is refused with an error naming the file and its mode.
//
// Thread-safe; processes that create the key at the same moment end up with one key.
#pragma once

#include <string>

namespace sptavrel::protect {

inline constexpr size_t kMachineKeyBytes = 32;

// The key of this machine, created when there is none yet. Throws std::runtime_error naming the
// file when it can neither be read nor created, or is refused.
std::string LoadOrCreateMachineKey();
// The key of this machine; throws std::runtime_error when there is none, it is damaged or it is
// refused.
std::string LoadMachineKey();
// The file that holds the key of this machine: the first of the places above where a key exists;
// "" when there is none yet.
std::string MachineKeyFile();
// Where the key is looked for first: $SPTAVREL_KEYFILE, else /var/lib/sptavrel/machine.key.
std::string PreferredMachineKeyFile();

}  // namespace sptavrel::protect
