// The protected form of a stored secret (the gateway password in Tavrel.ini): AES-256-GCM under
// the machine key, as one line of text: kProtectedPrefix, then base64 of nonce, ciphertext and
// tag. Only this machine's key opens it; any change to the text makes it fail to open.
//
// Thread-safe.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace sptavrel::protect {

inline constexpr std::string_view kProtectedPrefix = "ENC1:";

// A protected value that does not open: wrong machine, altered text, or no usable key.
class UnprotectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsProtected(std::string_view stored);
// Creates the machine key on first use. Throws std::runtime_error when there is no usable key.
std::string Protect(std::string_view plain);
// A value without the prefix is a plain one and comes back as it stands. Throws UnprotectError
// for a protected value that does not open; its text is never taken as the secret.
std::string Unprotect(std::string_view stored);

}  // namespace sptavrel::protect
