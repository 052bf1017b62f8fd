#include <algorithm>
#include <cstdio>

#include "textio/cp437_glyphs.h"
#include "textio/screen_model.h"

namespace textio {

FrameRenderer::FrameRenderer(const ScreenModel& model, bool utf8, int rowOffset)
    : rows_(model.rows()),
      width_(model.width()),
      utf8_(utf8),
      rowOffset_(rowOffset),
      shownCursorRow_(model.cursorRow()) {
  for (int r = 1; r <= rows_; ++r) shown_.push_back(model.row(r));
}

void FrameRenderer::glyphs(const Cell* cells, int count, std::string& out) const {
  const GlyphTable& table = glyphTable();
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(count) * (utf8_ ? 3 : 1));
  char* p = out.data() + at;
  const Cell* end = cells + count;
  while (cells != end) {
    unsigned char byte = static_cast<unsigned char>(*cells == unknownCell ? blankCell : *cells);
    ++cells;
    if (byte >= 32 && byte < 127) {
      *p++ = static_cast<char>(byte);
    } else if (!utf8_) {
      *p++ = byte == 0 ? ' ' : '?';
    } else {
      const std::string& g = table.utf8[byte];
      for (char c : g) *p++ = c;
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void FrameRenderer::moveTo(int row, int column, std::string& out) {
  if (row == termRow_ && column == termColumn_) return;
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + rowOffset_, column);
  out.append(buffer, static_cast<std::size_t>(n));
  termRow_ = row;
  termColumn_ = column;
}

void FrameRenderer::drawRow(int row, const Row& want, Row& have, std::string& out) {
  // From blankFrom on the wanted row is all blank, so the rest can be erased in one go.
  int blankFrom = width_;
  while (blankFrom > 0 && want[blankFrom - 1] == blankCell) --blankFrom;
  int c = 0;
  while (c < width_) {
    if (want[c] == unknownCell || want[c] == have[c]) {
      ++c;
      continue;
    }
    if (c >= blankFrom) {
      moveTo(row, c + 1, out);
      out += "\x1b[K";
      std::fill(have.begin() + c, have.end(), blankCell);
      return;
    }
    // A run of changes; a few unchanged cells inside it cost less than another move.
    int last = c;
    for (int j = c + 1; j < blankFrom && want[j] != unknownCell && j - last <= 6; ++j) {
      if (want[j] != have[j]) last = j;
    }
    moveTo(row, c + 1, out);
    glyphs(want.data() + c, last - c + 1, out);
    std::copy(want.begin() + c, want.begin() + last + 1, have.begin() + c);
    termColumn_ = last + 2;
    if (termColumn_ > width_) termRow_ = 0;  // the terminal's own pending wrap
    c = last + 1;
  }
}

// The lines that left the window, then the window as it is now, read as one tape: the
// terminal's rows show its start, and each further line is written on the last row and
// scrolled up by CR and an index (ESC D), which pushes the top row into the scrollback. After
// as many of them as lines left, the top rows hold the window and the last row is blank. A line
// feed would do the same, but the terminal driver's output processing hands each one on by
// itself, so a frame of many lines would cost two driver writes a line.
void FrameRenderer::scrollThrough(const ScreenModel& model, std::string& out) {
  const auto& gone = model.scrolledOut();
  const int count = static_cast<int>(gone.size());
  const int window = rows_ - 1;
  auto tape = [&](int i) -> const Row& {
    return i < count ? gone[static_cast<std::size_t>(i)] : model.row(i - count + 1);
  };
  for (int r = 1; r <= window; ++r) drawRow(r, tape(r - 1), shown_[r - 1], out);
  moveTo(rows_, 1, out);
  out += "\x1b[K";
  for (int i = window; i < count + window; ++i) {
    // Below the start every cell is known; the row was blank, so trailing blanks are left out.
    const Row& line = tape(i);
    int end = width_;
    while (end > 0 && line[end - 1] == blankCell) --end;
    glyphs(line.data(), end, out);
    out +=
        "\r\x1b"
        "D";
  }
  for (int r = 1; r <= window; ++r) shown_[r - 1] = model.row(r);
  shown_[rows_ - 1].assign(static_cast<std::size_t>(width_), blankCell);
  termRow_ = rows_;
  termColumn_ = 1;
}

void FrameRenderer::invalidate() {
  // A value no cell holds, so every known cell differs.
  for (Row& row : shown_) std::fill(row.begin(), row.end(), Cell{0xFFFF});
  redrawAll_ = true;
  termRow_ = 0;
}

void FrameRenderer::render(ScreenModel& model, std::string& out) {
  if (!model.changed() && !redrawAll_) return;
  for (int i = 0; i < model.bells(); ++i) out.push_back('\a');
  const auto& gone = model.scrolledOut();
  if (!gone.empty()) scrollThrough(model, out);
  for (int r = 1; r <= rows_; ++r) {
    if (redrawAll_ || !gone.empty() || model.rowChanged(r)) {
      drawRow(r, model.row(r), shown_[r - 1], out);
    }
  }
  redrawAll_ = false;
  moveTo(model.cursorRow(), std::min(model.cursorColumn(), width_), out);
  shownCursorRow_ = model.cursorRow();
  model.clearChanges();
}

}  // namespace textio
