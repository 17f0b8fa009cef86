// Draws typed values from the front of a fuzz input, so that one input decides both the settings
// and the text. The same bytes always give the same values; an exhausted input gives zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sptavrel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value in [lo, hi].
  int32_t Range(int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
    const uint32_t raw = static_cast<uint32_t>(Byte()) << 8 | Byte();
    return lo + static_cast<int32_t>(raw % span);
  }
  // Up to `max` bytes, ended early by a zero byte (which is consumed).
  std::string Text(size_t max) {
    const size_t end = rest_.substr(0, max).find('\0');
    const size_t take = end == std::string_view::npos ? std::min(max, rest_.size()) : end;
    std::string out(rest_.substr(0, take));
    rest_.remove_prefix(std::min(rest_.size(), take + (end == std::string_view::npos ? 0 : 1)));
    return out;
  }
  std::string Rest() {
    std::string out(rest_);
    rest_ = {};
    return out;
  }

 private:
  std::string_view rest_;
};

}  // namespace sptavrel::fuzz
