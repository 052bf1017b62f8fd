#include "textio/screen_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textio {

// ---- the model ----------------------------------------------------------------------------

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

// How many of the first size bytes at p are display characters (32 and up), copied to cells
// as they are checked.
#if defined(__SSE2__)
inline __m128i controlBytes(__m128i v) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);
}

// A text shorter than 16 bytes is read as 16 bytes where they lie in one page, which a read
// cannot fault, and only the cells of its display characters are changed: with stores that
// cover them exactly, in pieces that overlap, so that no cell after them is read. Those are
// often the next item's, stored just before, and reading them back would wait for that store.
[[gnu::no_sanitize_address]] std::size_t copyShortDisplayBytes(const unsigned char* p,
                                                               std::size_t size, Cell* cells) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(controlBytes(v))) | (1u << size);
  const auto n = static_cast<std::size_t>(std::countr_zero(stops));
  const __m128i zero = _mm_setzero_si128();
  if (n >= 8) {
    __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + n - 8), _mm_unpacklo_epi8(last, zero));
  } else if (n >= 4) {
    std::uint32_t lastBytes;
    std::memcpy(&lastBytes, p + n - 4, 4);
    __m128i last = _mm_cvtsi32_si128(static_cast<int>(lastBytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cells), _mm_unpacklo_epi8(v, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cells + n - 4), _mm_unpacklo_epi8(last, zero));
  } else {
    for (std::size_t i = 0; i < n; ++i) cells[i] = p[i];
  }
  return n;
}

// Whether 16 bytes read from p lie in one page, which a read cannot fault.
bool shortReadSafe(const void* p) {
  constexpr std::uintptr_t page = 4096;
  return (reinterpret_cast<std::uintptr_t>(p) & (page - 1)) <= page - 16;
}
#endif

std::size_t copyDisplayBytes(const unsigned char* p, std::size_t size, Cell* cells) {
  std::size_t n = 0;
#if defined(__SSE2__)
  if (size < 16 && shortReadSafe(p)) {
    return copyShortDisplayBytes(p, size, cells);
  }
  const __m128i zero = _mm_setzero_si128();
  for (; n + 16 <= size; n += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
    if (_mm_movemask_epi8(controlBytes(v)) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + n), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + n + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; n < size && p[n] >= 32; ++n) cells[n] = p[n];
  return n;
}

}  // namespace

// Runs of display characters go into the row as blocks; every other byte takes the rules.
void ScreenModel::putText(std::string_view text) {
#if defined(__SSE2__)
  // The status line's texts: short, on a row of the window with room for them.
  if (text.size() - 1 < 15 && row_ < rows_ &&
      column_ + static_cast<int>(text.size()) - 1 <= width_ && shortReadSafe(text.data())) {
    std::size_t n = copyShortDisplayBytes(reinterpret_cast<const unsigned char*>(text.data()),
                                          text.size(), rowAt(row_).data() + (column_ - 1));
    touch(row_);
    column_ += static_cast<int>(n);
    if (n == text.size()) return;
    text.remove_prefix(n);
  }
#endif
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

// ---- glyphs -------------------------------------------------------------------------------

namespace {

// Code page 437, each byte's glyph; 0 and 255 show as blanks.
constexpr const char* lowGlyphs = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr const char* highGlyphs =
    "⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";

struct GlyphTable {
  std::array<std::string, 256> utf8;
  std::array<char32_t, 256> codePoint{};

  GlyphTable() {
    auto fill = [this](const char* glyphs, int first) {
      std::string_view all(glyphs);
      std::size_t i = 0;
      for (int b = first; i < all.size(); ++b) {
        std::size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(all[i]);
        if (lead >= 0xF0) {
          length = 4;
        } else if (lead >= 0xE0) {
          length = 3;
        } else if (lead >= 0xC0) {
          length = 2;
        }
        utf8[b] = std::string(all.substr(i, length));
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (all[i + k] & 0x3F);
        codePoint[b] = cp;
        i += length;
      }
    };
    fill(lowGlyphs, 0);
    for (int b = 32; b < 127; ++b) {
      utf8[b] = std::string(1, static_cast<char>(b));
      codePoint[b] = static_cast<char32_t>(b);
    }
    fill(highGlyphs, 127);
  }
};

const GlyphTable& glyphTable() {
  static const GlyphTable table;
  return table;
}

}  // namespace

std::string_view cp437Glyph(unsigned char byte) {
  return glyphTable().utf8[byte];
}

int cp437Byte(char32_t codePoint) {
  if (codePoint >= 32 && codePoint < 127) return static_cast<int>(codePoint);
  const auto& points = glyphTable().codePoint;
  for (int b = 128; b < 255; ++b) {
    if (points[b] == codePoint) return b;
  }
  for (int b = 1; b < 32; ++b) {
    if (points[b] == codePoint) return b;
  }
  return points[127] == codePoint ? 127 : -1;
}

// ---- the renderer -------------------------------------------------------------------------

FrameRenderer::FrameRenderer(const ScreenModel& model, bool utf8, int rowOffset)
    : rows_(model.rows()), width_(model.width()), utf8_(utf8), rowOffset_(rowOffset) {
  for (int r = 1; r <= rows_; ++r) shown_.push_back(model.row(r));
}

void FrameRenderer::glyphs(const Cell* cells, int count, std::string& out) const {
  const GlyphTable& table = glyphTable();
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(count) * (utf8_ ? 3 : 1));
  char* p = out.data() + at;
  const Cell* end = cells + count;
  while (cells != end) {
#if defined(__SSE2__)
    // Printable ASCII, which most cells hold, 16 cells at a time; a cell above 255 (unknown)
    // packs to 255, which is not printable.
    while (end - cells >= 16) {
      __m128i bytes =
          _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 8)));
      __m128i fromBlank = _mm_sub_epi8(bytes, _mm_set1_epi8(32));
      __m128i printable =
          _mm_cmpeq_epi8(_mm_min_epu8(fromBlank, _mm_set1_epi8(126 - 32)), fromBlank);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(printable));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
      if (mask == 0xFFFF) {
        p += 16;
        cells += 16;
        continue;
      }
      int n = std::countr_one(mask);
      p += n;
      cells += n;
      break;
    }
    if (cells == end) break;
#endif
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
    for (int j = c + 1; j < width_ && want[j] != unknownCell && j - last <= 6; ++j) {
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
  model.clearChanges();
}

}  // namespace textio
