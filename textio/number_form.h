// The text of a number on the console and the printer: a sign position, up to seven
// significant digits in fixed or exponent notation. Printed items add one trailing blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace textio {

// Room for the longest form, "-1.234567E+38".
inline constexpr std::size_t numberFormSize = 16;

// Writes the form at out and gives its length; no heap text is made.
std::size_t writeNumberForm(char* out, std::int16_t value) noexcept;
std::size_t writeNumberForm(char* out, float value) noexcept;

inline void appendNumberForm(std::string& out, std::int16_t value) {
  char form[numberFormSize];
  out.append(form, writeNumberForm(form, value));
}

inline void appendNumberForm(std::string& out, float value) {
  char form[numberFormSize];
  out.append(form, writeNumberForm(form, value));
}

}  // namespace textio
