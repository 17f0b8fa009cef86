/*
 * Protect loads the key, seals the secret and encodes the result as text; Unprotect takes the same
 * steps backwards. The random nonce travels inside the sealed bytes, so besides the key only the
 * fixed context must match for a value to open. Seal and Open must agree on the layout and on the
 * order of the cipher calls, and a change to one without the other makes stored values unreadable.
 * No state is kept here between calls.
 */
#include "platform/protect/protect.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/protect/machine_key.h"

namespace sptavrel::protect {
namespace {

// The nonce length OpenSSL assumes for GCM, which is why no call sets it. Open also cuts the
// sealed bytes by these two sizes, so changing either one shuts out values already stored.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Binds the ciphertext to its use, so a value protected for something else does not open here.
constexpr std::string_view kContext = "sptavrel stored password v1";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx NewCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("out of memory for the cipher");
  return ctx;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string Base64Encode(const std::string& raw) {
  // Four characters for each group of up to three bytes, plus one for the zero byte
  // EVP_EncodeBlock appends: 28 bytes need 41, and the resize to n leaves 40.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(Bytes(out), Bytes(raw), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Strict: only the canonical base64 text of some bytes is accepted.
bool Base64Decode(std::string_view text, std::string& raw) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // For text of '=' only, find_last_not_of gives npos and the unsigned sum wraps round to the full
  // length, so "====" counts 4 and is refused below.
  size_t pad = text.size() - text.find_last_not_of('=') - 1;
  if (pad > 2) return false;
  // Checked here because EVP_DecodeBlock itself tolerates surrounding white space. A '=' before
  // the final padding fails too.
  for (size_t i = 0; i < text.size() - pad; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  raw.assign(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(Bytes(raw), Bytes(text), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "TQ==" reports 3, and taking off 2
  // leaves the one real byte.
  raw.resize(static_cast<size_t>(n) - pad);
  // Unused low bits of the last group must be zero, so one value has one text only.
  return Base64Encode(raw) == text;
}

std::string Seal(const std::string& key, std::string_view plain) {
  // Drawn anew for each call, as GCM loses its protection when a nonce repeats under one key. The
  // same password therefore gives a different text each time.
  std::string nonce(kNonceBytes, '\0');
  if (RAND_bytes(Bytes(nonce), kNonceBytes) != 1) throw std::runtime_error("no random bytes");
  CipherCtx ctx = NewCtx();
  std::string cipher(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  int n = 0, fin = 0;
  // The update with a null output feeds in kContext as authenticated data, which has to come
  // before the plaintext. GCM adds no padding, so cipher is exactly as long as plain.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, Bytes(kContext),
                              static_cast<int>(kContext.size())) &&
            EVP_EncryptUpdate(ctx.get(), Bytes(cipher), &n, Bytes(plain),
                              static_cast<int>(plain.size())) &&
            EVP_EncryptFinal_ex(ctx.get(), Bytes(cipher) + n, &fin) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data());
  if (!ok) throw std::runtime_error("the password could not be protected");
  return nonce + cipher + tag;
}

std::string Open(const std::string& key, const std::string& sealed) {
  // Keeps the unsigned subtractions below from wrapping. Exactly 28 bytes is valid and is an empty
  // secret; 33 bytes hold a ciphertext of 5.
  if (sealed.size() < static_cast<size_t>(kNonceBytes + kTagBytes))
    throw UnprotectError("the stored password is cut short");
  std::string nonce = sealed.substr(0, kNonceBytes);
  std::string cipher = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  std::string tag = sealed.substr(sealed.size() - kTagBytes);
  CipherCtx ctx = NewCtx();
  std::string plain(cipher.size(), '\0');
  int n = 0, fin = 0;
  // The tag must be set before the final call, which is what verifies it. Until then plain holds
  // unverified bytes, so it is returned only when every step succeeded.
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, Bytes(kContext),
                              static_cast<int>(kContext.size())) &&
            EVP_DecryptUpdate(ctx.get(), Bytes(plain), &n, Bytes(cipher),
                              static_cast<int>(cipher.size())) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) &&
            EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + n, &fin) > 0;
  if (!ok)
    throw UnprotectError(
        "the stored password does not open with this machine's key (protected on another "
        "machine, or altered)");
  return plain;
}

}  // namespace

bool IsProtected(std::string_view stored) {
  // substr stops at the end of a shorter text, which then simply compares unequal.
  return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::string Protect(std::string_view plain) {
  return std::string(kProtectedPrefix) + Base64Encode(Seal(LoadOrCreateMachineKey(), plain));
}

std::string Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  std::string sealed;
  if (!Base64Decode(stored.substr(kProtectedPrefix.size()), sealed))
    throw UnprotectError("the stored password is not valid protected text");
  std::string key;
  try {
    // Loads without creating, unlike Protect: a newly made key could not open a value sealed
    // earlier. Errors are turned into UnprotectError so that callers meet a missing key and
    // altered text as one type.
    key = LoadMachineKey();
  } catch (const std::exception& e) {
    throw UnprotectError(std::string("the stored password cannot be opened: ") + e.what());
  }
  return Open(key, sealed);
}

}  // namespace sptavrel::protect
