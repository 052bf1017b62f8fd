#include "textio/screen_model.h"

#include <algorithm>
#include <cstring>

#include "textio/byte_scan.h"

namespace textio {

ScreenModel::ScreenModel(int rows, int width, int startRow, int startColumn)
    : rows_(std::max(rows, 2)),
      width_(std::max(width, 1)),
      row_(std::clamp(startRow, 1, rows_)),
      column_(std::clamp(startColumn, 1, width_)),
      grid_(static_cast<std::size_t>(rows_), Row(static_cast<std::size_t>(width_), blankCell)),
      slot_(static_cast<std::size_t>(rows_)),
      changed_(static_cast<std::size_t>(rows_), 0) {
  for (std::size_t i = 0; i < slot_.size(); ++i) slot_[i] = i;
  for (int r = 1; r < row_; ++r) std::fill(rowAt(r).begin(), rowAt(r).end(), unknownCell);
  std::fill_n(rowAt(row_).begin(), column_ - 1, unknownCell);
}

void ScreenModel::resize(int rows, int width, int shownCursorRow, int terminalCursorRow) {
  rows = std::clamp(rows, 2, 255);
  width = std::clamp(width, 1, 255);
  terminalCursorRow = std::clamp(terminalCursorRow, 1, rows);
  const auto cells = static_cast<std::size_t>(width);
  // The lines not drawn yet and the window, as one tape; the terminal's row 1 now shows the
  // tape's line drop (rows above are gone to its scrollback, or its own lines came down).
  std::vector<Row> tape;
  const int drop = shownCursorRow - terminalCursorRow;
  for (int i = drop; i < 0; ++i) tape.emplace_back(cells, unknownCell);
  const int gone = static_cast<int>(scrolledOut_.size());
  for (int i = std::max(drop, 0); i < gone + windowBottom(); ++i) {
    Row& row = i < gone ? scrolledOut_[static_cast<std::size_t>(i)] : rowAt(i - gone + 1);
    tape.push_back(std::move(row));
    tape.back().resize(cells, blankCell);
  }
  Row last = std::move(rowAt(rows_));
  last.resize(cells, blankCell);
  // The cursor's line stays in the window, with as many lines above it as fit.
  const int window = rows - 1;
  const bool onLastRow = row_ == rows_;
  const int size = static_cast<int>(tape.size());
  int cursorAt = std::clamp(gone + row_ - 1 - drop, 0, std::max(size - 1, 0));
  const int start = std::max(0, onLastRow ? size - window : cursorAt - (window - 1));
  scrolledOut_.assign(std::make_move_iterator(tape.begin()),
                      std::make_move_iterator(tape.begin() + std::min(start, size)));
  grid_.clear();
  for (int i = start; i < start + window; ++i) {
    if (i < static_cast<int>(tape.size())) {
      grid_.push_back(std::move(tape[static_cast<std::size_t>(i)]));
    } else {
      grid_.emplace_back(cells, blankCell);
    }
  }
  grid_.push_back(std::move(last));
  rows_ = rows;
  width_ = width;
  row_ = onLastRow ? rows_ : cursorAt - start + 1;
  column_ = std::min(column_, width_ + 1);
  slot_.resize(grid_.size());
  for (std::size_t i = 0; i < slot_.size(); ++i) slot_[i] = i;
  changed_.assign(grid_.size(), 1);
  spare_.clear();
  anyChange_ = true;
}

void ScreenModel::clearChanges() {
  std::fill(changed_.begin(), changed_.end(), 0);
  // Rows that were drawn are taken again for the rows that scroll in.
  for (Row& row : scrolledOut_) spare_.push_back(std::move(row));
  scrolledOut_.clear();
  bells_ = 0;
  anyChange_ = false;
}

void ScreenModel::scrollWindow() {
  const int bottom = windowBottom();
  Row& last = rowAt(1);
  scrolledOut_.push_back(std::move(last));
  std::size_t first = slot_[0];
  std::memmove(slot_.data(), slot_.data() + 1, static_cast<std::size_t>(bottom - 1) * sizeof first);
  slot_[static_cast<std::size_t>(bottom - 1)] = first;
  if (!spare_.empty()) {
    last = std::move(spare_.back());
    spare_.pop_back();
    std::fill(last.begin(), last.end(), blankCell);
  } else {
    last.assign(static_cast<std::size_t>(width_), blankCell);
  }
  std::fill_n(changed_.begin(), bottom, 1);
  anyChange_ = true;
}

// The cursor starts where the shell left it; on the last row, outside the window, the first
// output or move scrolls the window and goes on just above.
void ScreenModel::leaveLastRow() {
  if (row_ <= windowBottom()) return;
  scrollWindow();
  row_ = windowBottom();
}

void ScreenModel::newLine() {
  if (row_ >= windowBottom()) {
    scrollWindow();
    row_ = windowBottom();
  } else {
    ++row_;
  }
  column_ = 1;
  anyChange_ = true;
}

void ScreenModel::lineFeed() {
  int column = std::min(column_, width_);
  newLine();
  column_ = column;
}

void ScreenModel::show(unsigned char byte) {
  if (column_ > width_) newLine();
  rowAt(row_)[static_cast<std::size_t>(column_ - 1)] = byte;
  touch(row_);
  ++column_;
}

namespace {

// How many of the first size bytes at p are display characters (32 and up), copied to cells.
std::size_t copyDisplayBytes(const unsigned char* p, std::size_t size, Cell* cells) {
  std::size_t n = scan::findBelow(reinterpret_cast<const char*>(p), size, 32);
  for (std::size_t i = 0; i < n; ++i) cells[i] = p[i];
  return n;
}

}  // namespace

// Runs of display characters go into the row as blocks; every other byte takes the rules.
void ScreenModel::putText(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p != end) {
    if (*p < 32) {
      putByte(*p++);
      continue;
    }
    leaveLastRow();
    if (column_ > width_) newLine();
    std::size_t room = static_cast<std::size_t>(width_ - column_ + 1);
    std::size_t n = copyDisplayBytes(p, std::min(room, static_cast<std::size_t>(end - p)),
                                     rowAt(row_).data() + (column_ - 1));
    touch(row_);
    column_ += static_cast<int>(n);
    p += n;
  }
}

void ScreenModel::putByte(unsigned char byte) {
  switch (byte) {
    case 7:
      ++bells_;
      anyChange_ = true;
      return;
    case 10:
    case 13:
      newLine();
      return;
    default:
      break;
  }
  leaveLastRow();
  anyChange_ = true;
  const int top = windowTop();
  const int bottom = windowBottom();
  switch (byte) {
    case 9: {
      // On a screen narrower than a tab stop no stop may ever come: the limit ends it.
      int limit = 8 + width_;
      do show(' ');
      while ((column_ - 1) % 8 != 0 && --limit > 0);
      return;
    }
    case 11:
      row_ = top;
      column_ = 1;
      return;
    case 12:
      for (int r = top; r <= bottom; ++r) {
        std::fill(rowAt(r).begin(), rowAt(r).end(), blankCell);
        touch(r);
      }
      row_ = top;
      column_ = 1;
      return;
    case 28:  // right
      if (column_ < width_) {
        ++column_;
      } else if (row_ < bottom) {
        ++row_;
        column_ = 1;
      }
      return;
    case 29:  // left
      column_ = std::min(column_, width_);
      if (column_ > 1) {
        --column_;
      } else if (row_ > top) {
        --row_;
        column_ = width_;
      }
      return;
    case 30:  // up
      if (row_ > top) --row_;
      return;
    case 31:  // down
      if (row_ < bottom) ++row_;
      return;
    default:
      show(byte);
  }
}

void ScreenModel::putDirect(unsigned char byte) {
  switch (byte) {
    case 7:
      ++bells_;
      anyChange_ = true;
      return;
    case 13:
      leaveLastRow();
      column_ = 1;
      anyChange_ = true;
      return;
    case 10:
      lineFeed();
      return;
    default:
      leaveLastRow();
      show(byte);
  }
}

void ScreenModel::cursorToColumnOne() {
  leaveLastRow();
  column_ = 1;
  anyChange_ = true;
}

}  // namespace textio
