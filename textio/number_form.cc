#include "textio/number_form.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace textio {

namespace {

// Seven digits in fixed or exponent notation, where power is the power of ten of the first.
std::size_t writeSevenDigits(char* out, const char* kept, int power) {
  int n = 7;
  while (n > 1 && kept[n - 1] == '0') --n;
  int e = power - (n - 1);  // power of ten of the last kept digit

  char* p = out;
  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (n + e > 0) {
      int whole = n + e;
      for (int i = 0; i < whole; ++i) *p++ = i < n ? kept[i] : '0';
      if (whole < n) {
        *p++ = '.';
        for (int i = whole; i < n; ++i) *p++ = kept[i];
      }
    } else {
      *p++ = '.';
      for (int i = 0; i < -(n + e); ++i) *p++ = '0';
      for (int i = 0; i < n; ++i) *p++ = kept[i];
    }
    return static_cast<std::size_t>(p - out);
  }
  *p++ = kept[0];
  if (n > 1) {
    *p++ = '.';
    for (int i = 1; i < n; ++i) *p++ = kept[i];
  }
  *p++ = 'E';
  *p++ = power < 0 ? '-' : '+';
  unsigned exponent = static_cast<unsigned>(std::abs(power));
  if (exponent < 10) *p++ = '0';
  p += detail::writeUnsigned(p, exponent);
  return static_cast<std::size_t>(p - out);
}

// The first seven of at least eight significant digits, rounded on the eighth: 5 to 9 round
// up, carrying as far as needed. Gives the power of ten of the first digit, power before.
int roundToSeven(const char* digits, char* kept, int power) {
  std::memcpy(kept, digits, 7);
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept[0] = '1';
      ++power;
    }
  }
  return power;
}

}  // namespace

std::size_t writeNumberForm(char* out, std::int16_t value) noexcept {
  out[0] = value < 0 ? '-' : ' ';
  std::int32_t wide = value;
  return 1 + detail::writeUnsigned(out + 1, static_cast<std::uint32_t>(wide < 0 ? -wide : wide));
}

std::size_t detail::writeExponentForm(char* out, const char* digits, std::size_t count) noexcept {
  char kept[7];
  int power = roundToSeven(digits, kept, static_cast<int>(count) - 1);
  return writeSevenDigits(out, kept, power);
}

std::size_t detail::writeRealForm(char* out, float value) noexcept {
  out[0] = std::signbit(value) && value != 0.0f ? '-' : ' ';
  float magnitude = std::fabs(value);
  // Whole numbers of up to seven digits, the counters' magnitudes, need no rounding.
  if (std::uint32_t whole; isCounter(magnitude, whole)) {
    return 1 + detail::writeUnsigned(out + 1, whole);
  }
  if (!std::isfinite(magnitude)) {
    std::memcpy(out + 1, std::isnan(magnitude) ? "NaN" : "Inf", 3);
    return 4;
  }
  // A larger whole number is its own exact expansion: a counter past 10^7 needs no snprintf.
  if (magnitude < 18446744073709551616.0f && magnitude == std::floor(magnitude)) {
    char digits[20];
    auto end =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(magnitude)).ptr;
    return 1 + writeExponentForm(out + 1, digits, static_cast<std::size_t>(end - digits));
  }
  return 1 + writeRealFormExact(out + 1, magnitude);
}

std::size_t detail::writeRealFormExact(char* out, float magnitude) noexcept {
  // The exact decimal expansion of a float has at most 112 significant digits.
  char exact[160];
  std::snprintf(exact, sizeof exact, "%.120e", static_cast<double>(magnitude));
  // exact reads d.ddd...e[+-]XX
  char digits[8];
  digits[0] = exact[0];
  for (int i = 1; i < 8; ++i) digits[i] = exact[i + 1];
  char kept[7];
  int power = roundToSeven(digits, kept, std::atoi(std::strchr(exact, 'e') + 1));
  return writeSevenDigits(out, kept, power);
}

}  // namespace textio
