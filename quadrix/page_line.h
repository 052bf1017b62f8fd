// One line of a logical page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quadrix {

inline constexpr int pageWidth = 79;

// A text of at most pageWidth bytes in a slot of fixed size that holds blanks past the text,
// so that a line is stored, searched and put into its row with moves of fixed size: lines of
// every length then take the same way, with no branch on their length.
class PageLine {
 public:
  static constexpr std::size_t slotSize = pageWidth + 1;  // five 16-byte pieces

  std::string_view text() const { return {bytes_.data(), size_}; }
  std::size_t size() const { return size_; }
  // The text and the blanks after it: slotSize bytes.
  const char* slot() const { return bytes_.data(); }

  void clear() {
    bytes_ = blankSlot;
    size_ = 0;
  }

  // Stores text, of at most pageWidth bytes, and answers whether it holds a, b or c (none of
  // them a blank): most lines are looked at while they are stored, in registers.
  bool assignAndFind(std::string_view text, char a, char b, char c);

  // Whether the text holds a, b or c; none may be a blank.
  bool holdsAny(char a, char b, char c) const;

  // Replaces the byte at the 0-based index by a blank.
  void blankAt(std::size_t index) { bytes_[index] = ' '; }

 private:
  static constexpr std::array<char, slotSize> blankSlot = [] {
    std::array<char, slotSize> blanks{};
    blanks.fill(' ');
    return blanks;
  }();

  std::array<char, slotSize> bytes_ = blankSlot;
  std::uint8_t size_ = 0;
};

#if defined(__SSE2__)
// A text is read as slotSize bytes where they lie in one page of the smallest size, which a
// read cannot fault, and what lies past it is replaced by blanks (the address sanitizer is told
// not to check these reads); elsewhere it is copied onto blanks.
[[gnu::no_sanitize_address]] inline bool PageLine::assignAndFind(std::string_view text, char a,
                                                                 char b, char c) {
  constexpr std::uintptr_t page = 4096;
  size_ = static_cast<std::uint8_t>(text.size());
  if (text.empty() ||
      (reinterpret_cast<std::uintptr_t>(text.data()) & (page - 1)) > page - slotSize) {
    bytes_ = blankSlot;
    if (!text.empty()) std::memcpy(bytes_.data(), text.data(), text.size());
    return holdsAny(a, b, c);
  }
  const __m128i size = _mm_set1_epi8(static_cast<char>(size_));
  const __m128i blanks = _mm_set1_epi8(' ');
  const __m128i first = _mm_set1_epi8(a);
  const __m128i second = _mm_set1_epi8(b);
  const __m128i third = _mm_set1_epi8(c);
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i hits = _mm_setzero_si128();
  for (std::size_t piece = 0; piece < slotSize / 16; ++piece) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + 16 * piece));
    __m128i inText = _mm_cmplt_epi8(index, size);
    v = _mm_or_si128(_mm_and_si128(inText, v), _mm_andnot_si128(inText, blanks));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes_.data() + 16 * piece), v);
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(v, second)));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, third));
    index = _mm_add_epi8(index, _mm_set1_epi8(16));
  }
  return _mm_movemask_epi8(hits) != 0;
}

inline bool PageLine::holdsAny(char a, char b, char c) const {
  const __m128i first = _mm_set1_epi8(a);
  const __m128i second = _mm_set1_epi8(b);
  const __m128i third = _mm_set1_epi8(c);
  __m128i hits = _mm_setzero_si128();
  for (std::size_t piece = 0; piece < slotSize / 16; ++piece) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + 16 * piece));
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(v, second)));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, third));
  }
  return _mm_movemask_epi8(hits) != 0;
}
#else
inline bool PageLine::assignAndFind(std::string_view text, char a, char b, char c) {
  size_ = static_cast<std::uint8_t>(text.size());
  bytes_ = blankSlot;
  if (!text.empty()) std::memcpy(bytes_.data(), text.data(), text.size());
  return holdsAny(a, b, c);
}

inline bool PageLine::holdsAny(char a, char b, char c) const {
  return text().find(a) != std::string_view::npos || text().find(b) != std::string_view::npos ||
         text().find(c) != std::string_view::npos;
}
#endif

}  // namespace quadrix
