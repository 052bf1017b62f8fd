#include "textio/number_form.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace textio {

namespace {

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
  p += detail::writeUnsigned(p, exponent);
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t writeNumberForm(char* out, std::int16_t value) noexcept {
  out[0] = value < 0 ? '-' : ' ';
  std::int32_t wide = value;
  return 1 + detail::writeUnsigned(out + 1, static_cast<std::uint32_t>(wide < 0 ? -wide : wide));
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
  return 1 + writeGeneral(out + 1, magnitude);
}

}  // namespace textio
