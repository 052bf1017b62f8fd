#include "textio/number_form.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace textio {

namespace {

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of magnitude, without leading zeros, at out; gives their count.
[[gnu::always_inline]] inline std::size_t writeUnsigned(char* out, std::uint32_t magnitude) {
  std::size_t n = magnitude < 10           ? 1
                  : magnitude < 100        ? 2
                  : magnitude < 1000       ? 3
                  : magnitude < 10000      ? 4
                  : magnitude < 100000     ? 5
                  : magnitude < 1000000    ? 6
                  : magnitude < 10000000   ? 7
                  : magnitude < 100000000  ? 8
                  : magnitude < 1000000000 ? 9
                                           : 10;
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

// Digits of a magnitude that is not a small whole number, rounded on the eighth digit.
std::size_t writeGeneral(char* out, double magnitude) {
  // The exact decimal expansion of a float has at most 112 significant digits.
  char exact[160];
  std::snprintf(exact, sizeof exact, "%.120e", magnitude);
  // exact reads d.ddd...e[+-]XX
  char digits[8];
  digits[0] = exact[0];
  for (int i = 1; i < 8; ++i) digits[i] = exact[i + 1];
  int power = std::atoi(std::strchr(exact, 'e') + 1);

  int n = 7;
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      for (int j = 1; j < 7; ++j) digits[j] = '0';
      ++power;
    }
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int e = power - (n - 1);  // power of ten of the last kept digit

  char* p = out;
  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (n + e > 0) {
      int whole = n + e;
      for (int i = 0; i < whole; ++i) *p++ = i < n ? digits[i] : '0';
      if (whole < n) {
        *p++ = '.';
        for (int i = whole; i < n; ++i) *p++ = digits[i];
      }
    } else {
      *p++ = '.';
      for (int i = 0; i < -(n + e); ++i) *p++ = '0';
      for (int i = 0; i < n; ++i) *p++ = digits[i];
    }
    return static_cast<std::size_t>(p - out);
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    for (int i = 1; i < n; ++i) *p++ = digits[i];
  }
  *p++ = 'E';
  *p++ = power < 0 ? '-' : '+';
  unsigned exponent = static_cast<unsigned>(std::abs(power));
  if (exponent < 10) *p++ = '0';
  p += writeUnsigned(p, exponent);
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t writeNumberForm(char* out, std::int16_t value) noexcept {
  out[0] = value < 0 ? '-' : ' ';
  std::int32_t wide = value;
  return 1 + writeUnsigned(out + 1, static_cast<std::uint32_t>(wide < 0 ? -wide : wide));
}

std::size_t writeNumberForm(char* out, float value) noexcept {
  out[0] = std::signbit(value) && value != 0.0f ? '-' : ' ';
  float magnitude = std::fabs(value);
  // Whole numbers of up to seven digits are the counters' case: no rounding can apply.
  if (magnitude <= 9999999.0f) {
    auto whole = static_cast<std::uint32_t>(magnitude);
    if (static_cast<float>(whole) == magnitude) return 1 + writeUnsigned(out + 1, whole);
  }
  if (!std::isfinite(magnitude)) {
    std::memcpy(out + 1, std::isnan(magnitude) ? "NaN" : "Inf", 3);
    return 4;
  }
  return 1 + writeGeneral(out + 1, magnitude);
}

}  // namespace textio
