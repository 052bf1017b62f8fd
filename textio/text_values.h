// Texts, 16-bit integers and single-precision reals, with the results at their edges and the
// run-time errors they raise.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "textio/byte_scan.h"
#include "textio/event_check.h"

namespace textio {

// A byte string of 0 to 32767 bytes, any byte value, copied on assignment.
using Text = std::string;
inline constexpr std::size_t maxTextLength = 32767;

// Truth values: all bits set for true.
inline constexpr std::int16_t trueValue = -1;
inline constexpr std::int16_t falseValue = 0;

// The operations on these values are declared with the others in textio/operations.h; the ones
// every line takes are defined here, inline.
inline std::int16_t textLength(std::string_view text) {
  checkEvents();
  return static_cast<std::int16_t>(text.size());
}

// A fixed number of texts with a lower index bound; every access is checked.
class TextArray {
 public:
  TextArray(int lowerBound, int count) : lowerBound_(lowerBound), items_(count) {}

  Text& operator[](int index) { return items_[slot(index)]; }
  const Text& operator[](int index) const { return items_[slot(index)]; }

  int lowerBound() const noexcept { return lowerBound_; }
  int count() const noexcept { return static_cast<int>(items_.size()); }

 private:
  std::size_t slot(int index) const {
    checkEvents();
    auto at = static_cast<std::uint64_t>(std::int64_t{index} - lowerBound_);
    if (at >= items_.size()) [[unlikely]]
      badIndex();
    return at;
  }
  [[noreturn]] static void badIndex();

  int lowerBound_;
  std::vector<Text> items_;
};

// Lines are searched for one control byte each, so that case is answered here.
namespace detail {
std::int16_t findTextInFull(std::string_view haystack, std::string_view needle) noexcept;
std::int16_t realToInt16InFull(float value);
[[noreturn]] void realOverflow();
}  // namespace detail

inline std::int16_t findText(std::string_view haystack, std::string_view needle) {
  checkEvents();
  if (needle.size() != 1 || haystack.empty()) return detail::findTextInFull(haystack, needle);
  std::size_t at = scan::findAny(haystack.data(), haystack.size(), scan::anyOf(needle.front()));
  return at == haystack.size() ? 0 : static_cast<std::int16_t>(at + 1);
}

inline float addReal(float a, float b) {
  checkEvents();
  float sum = a + b;
  if (!std::isfinite(sum)) [[unlikely]]
    detail::realOverflow();
  return sum;
}

// The line and page counters are whole numbers: they need no rounding.
inline std::int16_t realToInt16(float value) {
  checkEvents();
  if (value >= -32768.0f && value <= 32767.0f) {
    auto whole = static_cast<std::int16_t>(value);
    if (static_cast<float>(whole) == value) return whole;
  }
  return detail::realToInt16InFull(value);
}

}  // namespace textio
