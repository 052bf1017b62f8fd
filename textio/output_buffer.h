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
