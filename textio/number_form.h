// The text of a number on the console and the printer: a sign position, up to seven
// significant digits in fixed or exponent notation. Printed items add one trailing blank.
#pragma once

#include <cstdint>
#include <string>

namespace textio {

void appendNumberForm(std::string& out, std::int16_t value);
void appendNumberForm(std::string& out, float value);

}  // namespace textio
