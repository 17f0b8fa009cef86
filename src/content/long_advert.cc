#include <string>

#include "platform/text/text.h"
#include "src/content/add_advert.h"
#include "src/content/content.h"

namespace sptavrel {
namespace {

// A long message is billed as one piece up to 70 characters, else in pieces of 67.
constexpr int64_t kSinglePiece = 70;
constexpr int64_t kPiece = 67;

// What is left in the last billing piece once the signature is counted. A text that fills whole
// pieces leaves a whole piece: the advert then opens a new one.
int64_t LastPieceRoom(int64_t length, int64_t sign_length) {
  if (length <= kSinglePiece - sign_length) return kSinglePiece - length - sign_length;
  return kPiece - length % kPiece - sign_length;
}

}  // namespace

std::string AppendLongAdvert(const TContentSettings& settings, std::u16string_view content,
                             TSMSInfo& info, int32_t sign_length, Env& env) {
  std::u16string text(content);
  const int64_t room = LastPieceRoom(static_cast<int64_t>(text.size()), sign_length);
  if (room > 0 && info.AddAdvert) AddAdvertTo(text, settings.Adverts, room, info, env);
  return text::Utf16ToUtf8(text);
}

int32_t LongSmsCount(const TContentSettings&, std::string_view content) {
  const auto length = static_cast<int64_t>(text::Utf16Length(content));
  if (length <= kSinglePiece) return 1;
  return static_cast<int32_t>((length + kPiece - 1) / kPiece);
}

}  // namespace sptavrel
