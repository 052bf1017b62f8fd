// Redirected output is gathered here and handed on in blocks to the output order, which writes
// them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/byte_scan.h"

namespace textio {

class OutputOrder;

class OutputBuffer {
 public:
  explicit OutputBuffer(OutputOrder* order = nullptr) : order_(order) {}

  void put(char byte) {
    if (used_ == capacity) flush();
    data_[used_++] = byte;
  }

  void putLineEnd() {
    if (capacity - used_ < 2) flush();
    data_[used_++] = '\r';
    data_[used_++] = '\n';
  }

  void append(const char* bytes, std::size_t size) {
    while (size > 0) {
      if (used_ == capacity) flush();
      std::size_t n = std::min(size, capacity - used_);
      std::memcpy(data_ + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
  }

  // Appends the bytes at the head of [bytes, bytes + size) that no console rule applies to
  // (every byte a rule applies to lies below 14), as many as fit, and gives their count.
  std::size_t appendPlain(const char* bytes, std::size_t size) {
    if (used_ == capacity) flush();
    std::size_t n =
        scan::copyUntilBelow(bytes, std::min(size, capacity - used_), 14, data_ + used_);
    used_ += n;
    return n;
  }

  // Appends an item of at most 16 bytes that no console rule applies to.
  void appendItem(const char* bytes, std::size_t size) {
    if (capacity - used_ < size) flush();
    std::memcpy(data_ + used_, bytes, size);
    used_ += size;
  }

  // Appends a text of 1 to 16 bytes when no console rule applies to any of them (every byte a
  // rule applies to lies below 14), and answers whether it did; when not, nothing is appended.
  // Two overlapping words are moved and tested at once, with no call and no loop.
  bool appendShortPlain(const char* bytes, std::size_t size) {
    if (capacity - used_ < 16) flush();
    char* out = data_ + used_;
    std::uint64_t head, tail;
    if (size >= 8) {
      std::memcpy(&head, bytes, 8);
      std::memcpy(&tail, bytes + size - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + size - 8, &tail, 8);
    } else if (size >= 4) {
      std::uint32_t first, last;
      std::memcpy(&first, bytes, 4);
      std::memcpy(&last, bytes + size - 4, 4);
      std::memcpy(out, &first, 4);
      std::memcpy(out + size - 4, &last, 4);
      head = first | ~std::uint64_t{0xFFFFFFFF};  // the bytes it lacks count as plain
      tail = last | ~std::uint64_t{0xFFFFFFFF};
    } else {
      head = ~std::uint64_t{0};
      for (std::size_t i = 0; i < size; ++i) {
        out[i] = bytes[i];
        head = (head << 8) | static_cast<unsigned char>(bytes[i]);
      }
      tail = head;
    }
    if (holdsByteBelow14(head) || holdsByteBelow14(tail)) return false;
    used_ += size;
    return true;
  }

  // Appends the first size bytes of a 16-byte item in two words, none of which a console rule
  // applies to: the whole 16 are moved, with no call, and those past size are written over next.
  void appendItem16(const std::uint64_t (&words)[2], std::size_t size) {
    if (capacity - used_ < 16) flush();
    std::memcpy(data_ + used_, &words[0], 8);
    std::memcpy(data_ + used_ + 8, &words[1], 8);
    used_ += size;
  }

  // Bytes that can be appended before the buffer must be handed on.
  std::size_t room() const { return capacity - used_; }
  // Where the next byte goes; end, up to room() bytes further, is where the bytes written
  // there end.
  char* tail() { return data_ + used_; }
  void appended(const char* end) { used_ = static_cast<std::size_t>(end - data_); }
  // Bytes produced once those up to end, in the room from tail(), are appended.
  std::uint64_t producedAt(const char* end) const {
    return handed_ + static_cast<std::size_t>(end - data_);
  }

  // Whether any byte of word is below 14: the borrow of a byte's subtraction reaches its top
  // bit only where the byte was below 14 (or where a byte below it borrowed, which was then
  // below 14 itself).
  static bool holdsByteBelow14(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    return ((word - 14 * ones) & ~word & (0x80 * ones)) != 0;
  }

  // Hands what is gathered to the output order.
  void flush();
  // As flush, and everything the order holds goes out too.
  void finish();

  // Bytes put so far.
  std::uint64_t produced() const { return handed_ + used_; }
  // Drops the bytes not yet handed on from the one at produced on.
  void dropFrom(std::uint64_t produced) {
    if (produced < handed_) {
      used_ = 0;
    } else if (produced - handed_ < used_) {
      used_ = static_cast<std::size_t>(produced - handed_);
    }
  }

 private:
  static constexpr std::size_t capacity = 1 << 16;
  OutputOrder* order_;
  char data_[capacity];
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;  // bytes handed on so far
};

}  // namespace textio
