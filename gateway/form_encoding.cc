#include "gateway/form_encoding.h"

namespace tavrel {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends into the one body instead of a string of its own per name and value.
void AppendPercentEncoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

}  // namespace

std::string PercentEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  AppendPercentEncoded(out, bytes);
  return out;
}

std::string EncodeForm(const FormFields& fields) {
  size_t most = 0;  // every byte encoded, and the separators
  for (const auto& [name, value] : fields) most += (name.size() + value.size()) * 3 + 2;
  std::string body;
  body.reserve(most);
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    AppendPercentEncoded(body, name);
    body.push_back('=');
    AppendPercentEncoded(body, value);
  }
  return body;
}

}  // namespace tavrel
