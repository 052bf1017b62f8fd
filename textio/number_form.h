// The text of a number on the console and the printer: a sign position, up to seven
// significant digits in fixed or exponent notation. Printed items add one trailing blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace textio {

// Room for the longest form, "-1.234567E+38".
inline constexpr std::size_t numberFormSize = 16;

namespace detail {

inline constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of magnitude (1 for zero). Found by comparisons: a counter's
// count seldom changes, so they are foreseen and what comes after does not wait for them.
inline std::size_t digitCount(std::uint32_t magnitude) {
  return magnitude < 10           ? 1
         : magnitude < 100        ? 2
         : magnitude < 1000       ? 3
         : magnitude < 10000      ? 4
         : magnitude < 100000     ? 5
         : magnitude < 1000000    ? 6
         : magnitude < 10000000   ? 7
         : magnitude < 100000000  ? 8
         : magnitude < 1000000000 ? 9
                                  : 10;
}

// The decimal digits of magnitude, without leading zeros, at out; gives their count.
inline std::size_t writeUnsigned(char* out, std::uint32_t magnitude) {
  std::size_t n = digitCount(magnitude);
  char* p = out + n;
  while (magnitude >= 100) {
    std::uint32_t pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    std::memcpy(p, digitPairs + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    p -= 2;
    std::memcpy(p, digitPairs + 2 * magnitude, 2);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  return n;
}

std::size_t writeRealForm(char* out, float value) noexcept;
// The exponent form of a whole number of digits[0, count), count at least 8: the first seven
// digits rounded on the eighth.
std::size_t writeExponentForm(char* out, const char* digits, std::size_t count) noexcept;
// The form of a magnitude (no sign position) from its exact decimal expansion, by the C
// library: for the values that are not whole numbers, and the plain path that the whole
// numbers' faster ones are checked against.
std::size_t writeRealFormExact(char* out, float magnitude) noexcept;

}  // namespace detail

// Writes the form at out and gives its length; no heap text is made.
std::size_t writeNumberForm(char* out, std::int16_t value) noexcept;

// The line and record counters: whole numbers from 0 to 9999999, which need no rounding.
// Gives whether value is one, and which in whole.
inline bool isCounter(float value, std::uint32_t& whole) noexcept {
  if (!(value >= 0.0f && value <= 9999999.0f)) return false;
  whole = static_cast<std::uint32_t>(value);
  return static_cast<float>(whole) == value;
}

// A counter's form is written here, where the caller's item is made.
inline std::size_t writeNumberForm(char* out, float value) noexcept {
  if (std::uint32_t whole; isCounter(value, whole)) {
    out[0] = ' ';
    return 1 + detail::writeUnsigned(out + 1, whole);
  }
  return detail::writeRealForm(out, value);
}

inline void appendNumberForm(std::string& out, std::int16_t value) {
  char form[numberFormSize];
  out.append(form, writeNumberForm(form, value));
}

inline void appendNumberForm(std::string& out, float value) {
  char form[numberFormSize];
  out.append(form, writeNumberForm(form, value));
}

}  // namespace textio
