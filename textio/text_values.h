// Texts, 16-bit integers and single-precision reals, with the results at their edges and the
// run-time errors they raise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textio {

// A byte string of 0 to 32767 bytes, any byte value, copied on assignment.
using Text = std::string;
inline constexpr std::size_t maxTextLength = 32767;

// Truth values: all bits set for true.
inline constexpr std::int16_t trueValue = -1;
inline constexpr std::int16_t falseValue = 0;

Text concatText(std::string_view a, std::string_view b);
// Negative, zero or positive as a sorts before, equal to or after b (bytes unsigned).
int compareText(std::string_view a, std::string_view b) noexcept;
Text charText(int code);
std::int16_t textLength(std::string_view text) noexcept;
// 1-based position of the first occurrence of needle, 0 when there is none.
std::int16_t findText(std::string_view haystack, std::string_view needle) noexcept;
Text leftText(std::string_view text, int count);
void overwriteText(Text& text, int position, int count, std::string_view replacement);
Text blanks(int count);
Text repeatText(int count, std::string_view text);
Text intToText(std::int16_t value);

// Range-tested 16-bit arithmetic.
std::int16_t add16(std::int16_t a, std::int16_t b);
std::int16_t subtract16(std::int16_t a, std::int16_t b);

// Single-precision arithmetic: an overflow or invalid result raises Overflow.
float addReal(float a, float b);
float divideReal(float a, float b);

// Round to nearest, ties to even.
std::int16_t realToInt16(float value);
std::int32_t realToInt32(float value);
std::int32_t remainder32(std::int32_t dividend, std::int32_t divisor);
int compareReal(float a, float b) noexcept;

// A fixed number of texts with a lower index bound; every access is checked.
class TextArray {
 public:
  TextArray(int lowerBound, int count) : lowerBound_(lowerBound), items_(count) {}

  Text& operator[](int index) { return items_[slot(index)]; }
  const Text& operator[](int index) const { return items_[slot(index)]; }

  int lowerBound() const noexcept { return lowerBound_; }
  int count() const noexcept { return static_cast<int>(items_.size()); }

 private:
  std::size_t slot(int index) const;

  int lowerBound_;
  std::vector<Text> items_;
};

}  // namespace textio
