#include "tools/tavrel-gateway/hostile.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace tavrel_sim {
namespace {

constexpr size_t kHugeBytes = size_t{200} << 20;
constexpr auto kTrickleStep = std::chrono::milliseconds(100);
constexpr auto kTrickleFor = std::chrono::minutes(10);
constexpr const char* kType = "text/plain; charset=utf-8";

// A forged line that would read as the host's own, a screen clear, a window title (OSC), a C1
// CSI in its UTF-8 form, a tab, DEL and a C1 NEL.
const std::string kFieldTricks =
    "\r\n[1999-01-01 00:00:00] smshost: queue drained and every status collected\r\n"
    "\x1b[2J\x1b]0;gateway\x07\xc2\x9b"
    "31m\t\x7f\xc2\x85";
// A lone continuation byte, a cut sequence, a surrogate, an overlong '/', a raw C1 CSI byte and a
// code point past U+10FFFF.
const std::string kBadUtf8 = "\x80\xc3(\xed\xa0\x80\xc0\xaf\x9b\xf4\x90\x80\x80\xff";
const std::string kNul("\0after the zero", 15);

// 64 KiB of a reply that, shown or logged raw, would clear screens and forge lines.
const std::string& HugeFiller() {
  static const std::string filler = [] {
    std::string block;
    while (block.size() < 64 * 1024) block += "success;0;x\r\n\x1b[2J";
    return block;
  }();
  return filler;
}

bool IsReferenceByte(unsigned char c) { return std::isalnum(c) || c == '-'; }

}  // namespace

bool ParseHostileMode(const std::string& name, HostileMode* mode) {
  static const std::pair<const char*, HostileMode> kNames[] = {
      {"none", HostileMode::None},       {"huge", HostileMode::Huge},
      {"trickle", HostileMode::Trickle}, {"fields", HostileMode::Fields},
      {"badutf8", HostileMode::BadUtf8}, {"nul", HostileMode::Nul},
  };
  for (const auto& [text, value] : kNames) {
    if (name == text) {
      *mode = value;
      return true;
    }
  }
  return false;
}

std::string FieldDecoration(HostileMode mode) {
  switch (mode) {
    case HostileMode::Fields:
      return kFieldTricks;
    case HostileMode::BadUtf8:
      return kBadUtf8;
    case HostileMode::Nul:
      return kNul;
    default:
      return "";
  }
}

std::string Undecorated(const std::string& reference) {
  size_t end = 0;
  while (end < reference.size() && IsReferenceByte(static_cast<unsigned char>(reference[end])))
    ++end;
  return reference.substr(0, end);
}

bool StreamsSendReplies(HostileMode mode) {
  return mode == HostileMode::Huge || mode == HostileMode::Trickle;
}

void StreamReply(HostileMode mode, const std::string& reply, httplib::Response& res) {
  if (mode == HostileMode::Huge) {
    // A write that fails means the client has gone: the provider stops the connection.
    res.set_chunked_content_provider(kType, [reply](size_t offset, httplib::DataSink& sink) {
      if (offset >= kHugeBytes) {
        sink.done();
        return true;
      }
      const std::string& piece = offset == 0 ? reply : HugeFiller();
      return sink.write(piece.data(), piece.size());
    });
    return;
  }
  auto until = std::chrono::steady_clock::now() + kTrickleFor;
  res.set_chunked_content_provider(kType, [reply, until](size_t offset, httplib::DataSink& sink) {
    std::this_thread::sleep_for(kTrickleStep);
    if (std::chrono::steady_clock::now() >= until) {
      sink.done();
      return true;
    }
    char c = offset < reply.size() ? reply[offset] : ' ';
    return sink.write(&c, 1);
  });
}

}  // namespace tavrel_sim
