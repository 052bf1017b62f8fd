// PAGORA: turns a text of 66-line pages (60 lines of body, a 6-line bottom margin) into
// 60-line pages on standard output, leaving out the blank margin lines.
#pragma once

namespace pagora {

inline constexpr int bodyLines = 60;
inline constexpr int marginLines = 6;
inline constexpr int fillerLines = 54;

void repaginate();

}  // namespace pagora
