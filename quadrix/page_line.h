// One line of a logical page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/byte_scan.h"

namespace quadrix {

inline constexpr int pageWidth = 79;

// A text of at most pageWidth bytes in a slot of fixed size that holds blanks past the text,
// so that a line is put into its row with a move of fixed size.
class PageLine {
 public:
  static constexpr std::size_t slotSize = pageWidth + 1;

  std::string_view text() const { return {bytes_.data(), size_}; }
  std::size_t size() const { return size_; }
  // The text and the blanks after it: slotSize bytes.
  const char* slot() const { return bytes_.data(); }

  void clear() {
    bytes_ = blankSlot;
    size_ = 0;
  }

  // Stores text, of at most pageWidth bytes.
  void assign(std::string_view text) {
    size_ = static_cast<std::uint8_t>(text.size());
    bytes_ = blankSlot;
    textio::scan::copyBytes(text.data(), text.size(), bytes_.data());
  }

  // Stores the text that write puts into the slot, on blanks, and whose size (at most
  // pageWidth) it gives.
  template <typename Write>
  void assignWritten(Write write) {
    bytes_ = blankSlot;
    size_ = static_cast<std::uint8_t>(write(bytes_));
  }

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

}  // namespace quadrix
