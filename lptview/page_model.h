// What the interpreter hands to a drawing back end: finished sheets of positioned glyph runs.
// Nothing here knows about cairo, so the interpreter is tested on these values alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lptview {

// Exact units, so that every pitch and every line spacing the printer knows is a whole number:
// 1/720 inch across (10, 12, 15, 17.14 and 20 cpi are 72, 60, 48, 42 and 36 units) and 1/1080
// inch down (n/72, n/60, n/180, n/216 and n/360 inch are all whole).
inline constexpr int unitsPerInchAcross = 720;
inline constexpr int unitsPerInchDown = 1080;

enum RunStyle : std::uint8_t {
  styleBold = 1,
  styleItalic = 2,
  styleUnderline = 4,
  styleSuperscript = 8,
  styleSubscript = 16,
};

// Characters printed one after another at the same pitch and in the same style. `x` is measured
// from the left end of the printable line, `y` (the top of the character cell) from the top
// edge of the sheet; a run that began on the sheet before and reaches over the cut has a
// negative `y`.
struct GlyphRun {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t advance = 0;  // per character, 1/720 inch
  std::uint8_t style = 0;
  std::string codes;  // one byte per character: its code in the PC-437 table, 0x20 a blank
};

struct Sheet {
  std::int64_t number = 0;  // 1 for the first sheet of the stream
  std::vector<GlyphRun> runs;
};

struct PaperSize {
  double widthInches;
  double lengthInches;
};

inline constexpr PaperSize letterPaper{8.5, 11.0};
inline constexpr PaperSize a4Paper{210.0 / 25.4, 297.0 / 25.4};

// Receives each sheet once nothing more can land on it.
class SheetSink {
 public:
  virtual ~SheetSink() = default;
  virtual void takeSheet(const Sheet& sheet) = 0;
};

}  // namespace lptview
