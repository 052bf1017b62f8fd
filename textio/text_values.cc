/*
 * Operations on byte strings, integers and floats that are too long to be inline. The public ones
 * call checkEvents first, then test their arguments or result and leave through raiseError when a
 * value is out of range. The detail functions finish work begun by inline functions in the header,
 * which have already called checkEvents. Both real-to-integer conversions round through
 * roundHalfEven before they test the range.
 */
#include "textio/text_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "textio/number_form.h"
#include "textio/operations.h"
#include "textio/run_errors.h"

namespace textio {

Text concatText(std::string_view a, std::string_view b) {
  checkEvents();
  if (a.size() + b.size() > maxTextLength) raiseError(illegalFunctionCall);
  Text result;
  result.reserve(a.size() + b.size());
  result.append(a);
  result.append(b);
  return result;
}

int compareText(std::string_view a, std::string_view b) {
  checkEvents();
  // string_view compares as char_traits<char>, which compares bytes as unsigned char.
  return a.compare(b);
}

Text charText(int code) {
  checkEvents();
  if (code < 0 || code > 255) raiseError(illegalFunctionCall);
  return Text(1, static_cast<char>(code));
}

std::int16_t detail::findTextInFull(std::string_view haystack, std::string_view needle) noexcept {
  // Needed for an empty needle: find would give 0 there, and so position 1 in a text without
  // bytes.
  if (haystack.empty()) return 0;
  std::size_t at = haystack.find(needle);
  return at == std::string_view::npos ? 0 : static_cast<std::int16_t>(at + 1);
}

Text leftText(std::string_view text, int count) {
  checkEvents();
  if (count < 0) raiseError(illegalFunctionCall);
  return Text(text.substr(0, static_cast<std::size_t>(count)));
}

void overwriteText(Text& text, int position, int count, std::string_view replacement) {
  checkEvents();
  // Position counts from 1 and must name an existing byte, so an empty text raises even with a
  // count of 0.
  if (position < 1 || count < 0 || static_cast<std::size_t>(position) > text.size()) {
    raiseError(illegalFunctionCall);
  }
  std::size_t from = static_cast<std::size_t>(position - 1);
  // The shortest of the three lengths wins, so the text keeps its size: "ABCDE" at 4, count 5,
  // with "xyz" takes min(5, 2, 3) = 2 bytes and becomes "ABCxy".
  std::size_t n =
      std::min({static_cast<std::size_t>(count), text.size() - from, replacement.size()});
  text.replace(from, n, replacement.substr(0, n));
}

Text blanks(int count) {
  checkEvents();
  if (count < 0) raiseError(illegalFunctionCall);
  return Text(static_cast<std::size_t>(count), ' ');
}

Text repeatText(int count, std::string_view text) {
  checkEvents();
  // An empty text raises even for a count of 0; front() below needs a byte.
  if (text.empty() || count < 0) raiseError(illegalFunctionCall);
  return Text(static_cast<std::size_t>(count), text.front());
}

Text intToText(std::int16_t value) {
  checkEvents();
  Text result;
  appendNumberForm(result, value);
  return result;
}

std::int16_t add16(std::int16_t a, std::int16_t b) {
  checkEvents();
  // Both operands are promoted to int, so the sum is exact and can be range-tested afterwards.
  int sum = a + b;
  if (sum < std::numeric_limits<std::int16_t>::min() ||
      sum > std::numeric_limits<std::int16_t>::max()) {
    raiseError(overflowError);
  }
  return static_cast<std::int16_t>(sum);
}

std::int16_t subtract16(std::int16_t a, std::int16_t b) {
  checkEvents();
  int difference = a - b;
  if (difference < std::numeric_limits<std::int16_t>::min() ||
      difference > std::numeric_limits<std::int16_t>::max()) {
    raiseError(overflowError);
  }
  return static_cast<std::int16_t>(difference);
}

void detail::realOverflow() {
  raiseError(overflowError);
}

float divideReal(float a, float b) {
  checkEvents();
  if (b == 0.0f) raiseError(divisionByZero);
  float quotient = a / b;
  if (!std::isfinite(quotient)) raiseError(overflowError);
  return quotient;
}

namespace {

// Nearest integer, ties to even, without depending on the floating-point environment.
double roundHalfEven(float value) {
  double x = value;
  double whole = std::floor(x);
  double fraction = x - whole;
  if (fraction > 0.5) return whole + 1;
  if (fraction < 0.5) return whole;
  // Exactly halfway: -2.5 has floor -3, and fmod gives -1, so it is odd and goes up to -2.
  return std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1;
}

}  // namespace

std::int16_t detail::realToInt16InFull(float value) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) raiseError(overflowError);
  double rounded = roundHalfEven(value);
  // Tested after rounding: 32767.4 becomes 32767 and passes, 32767.5 becomes 32768 and raises.
  if (rounded < -32768.0 || rounded > 32767.0) raiseError(overflowError);
  return static_cast<std::int16_t>(rounded);
}

std::int32_t realToInt32(float value) {
  checkEvents();
  if (std::isnan(value)) raiseError(overflowError);
  double rounded = roundHalfEven(value);
  if (rounded < -2147483648.0 || rounded > 2147483647.0) raiseError(overflowError);
  return static_cast<std::int32_t>(rounded);
}

std::int32_t remainder32(std::int32_t dividend, std::int32_t divisor) {
  checkEvents();
  if (divisor == 0) raiseError(divisionByZero);
  if (divisor == -1) return 0;  // the quotient of INT32_MIN by -1 does not fit
  return dividend % divisor;
}

int compareReal(float a, float b) {
  checkEvents();
  // A NaN on either side is neither less nor greater, so it gives 0, as equal values do.
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TextArray::badIndex() {
  raiseError(subscriptOutOfRange);
}

}  // namespace textio
