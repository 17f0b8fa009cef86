#include "platform/text/url_mask.h"

namespace sptavrel::text {
namespace {

constexpr std::string_view kAuthorityEnd = "/?#\"' \t\r\n";

// Masks the credentials of the authority that begins at `from`; returns where it ends.
size_t MaskAuthority(std::string& text, size_t from) {
  size_t end = text.find_first_of(kAuthorityEnd, from);
  if (end == std::string::npos) end = text.size();
  size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < from) return end;
  size_t colon = text.find(':', from);
  size_t secret = colon != std::string::npos && colon < at ? colon + 1 : from;
  text.replace(secret, at - secret, "***");
  return secret + 3 + (end - at);
}

}  // namespace

std::string MaskUrlCredentials(std::string_view text) {
  std::string out(text);
  size_t scheme = out.find("://");
  if (scheme == std::string::npos) {
    if (out.find_first_of(" \t\r\n") == std::string::npos) MaskAuthority(out, 0);
    return out;
  }
  for (; scheme != std::string::npos; scheme = out.find("://", scheme))
    scheme = MaskAuthority(out, scheme + 3);
  return out;
}

}  // namespace sptavrel::text
