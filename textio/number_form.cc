#include "textio/number_form.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace textio {

namespace {

void appendUnsigned(std::string& out, std::uint32_t magnitude) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// Digits of a magnitude that is not a small whole number, rounded on the eighth digit.
void appendGeneral(std::string& out, double magnitude) {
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

  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (n + e > 0) {
      int whole = n + e;
      for (int i = 0; i < whole; ++i) out.push_back(i < n ? digits[i] : '0');
      if (whole < n) {
        out.push_back('.');
        out.append(digits + whole, static_cast<std::size_t>(n - whole));
      }
    } else {
      out.push_back('.');
      out.append(static_cast<std::size_t>(-(n + e)), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('E');
  out.push_back(power < 0 ? '-' : '+');
  unsigned exponent = static_cast<unsigned>(std::abs(power));
  if (exponent < 10) out.push_back('0');
  appendUnsigned(out, exponent);
}

}  // namespace

void appendNumberForm(std::string& out, std::int16_t value) {
  out.push_back(value < 0 ? '-' : ' ');
  std::int32_t wide = value;
  appendUnsigned(out, static_cast<std::uint32_t>(wide < 0 ? -wide : wide));
}

void appendNumberForm(std::string& out, float value) {
  out.push_back(std::signbit(value) && value != 0.0f ? '-' : ' ');
  float magnitude = std::fabs(value);
  // Whole numbers of up to seven digits are the counters' case: no rounding can apply.
  if (magnitude <= 9999999.0f && magnitude == std::floor(magnitude)) {
    appendUnsigned(out, static_cast<std::uint32_t>(magnitude));
    return;
  }
  if (!std::isfinite(magnitude)) {
    out.append(std::isnan(magnitude) ? "NaN" : "Inf");
    return;
  }
  appendGeneral(out, magnitude);
}

}  // namespace textio
