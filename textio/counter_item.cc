#include "textio/counter_item.h"

namespace textio {

void CounterItem::remake(std::uint32_t whole) {
  char* item_ = item();
  const bool step = whole == whole_ + 1;
  if (whole < fixedLimit) {
    if (!step) {
      size_ = 1 + detail::writeUnsigned(item_ + 1, whole);
      item_[size_++] = ' ';
      return;
    }
    // A carry: the nines before it turn to zeros, and past the first digit the form grows.
    std::size_t i = size_ - 2;
    while (i > 0 && item_[i] == '9') item_[i--] = '0';
    if (i > 0) {
      ++item_[i];
      return;
    }
    item_[1] = '1';
    item_[size_ - 1] = '0';
    item_[size_++] = ' ';
    return;
  }
  if (step && whole_ >= fixedLimit) {
    // The item shows digits 0 to 6, rounded on digit 7: it changes only when one of them
    // changed, or when digit 7 reached 5.
    std::size_t changed = stepDigits();
    if (changed > 7 || (changed == 7 && digits_[7] != '5')) return;
  } else {
    count_ = detail::writeUnsigned(digits_, whole);
  }
  writeExponentItem();
}

std::size_t CounterItem::stepDigits() {
  std::size_t i = count_;
  while (i > 0 && digits_[i - 1] == '9') digits_[--i] = '0';
  if (i > 0) {
    ++digits_[i - 1];
    return i - 1;
  }
  digits_[0] = '1';
  digits_[count_++] = '0';
  return 0;
}

void CounterItem::prepareStep(float value) {
  next_ = noStep;
  exponent_ = whole_ >= fixedLimit;
  if (exponent_) {
    // Past 2^24 a float counter does not count by one.
    if (whole_ >= (std::uint32_t{1} << 24)) return;
    stepsLeft_ = static_cast<unsigned>('9' - digits_[count_ - 1]);
    if (stepsLeft_ != 0) next_ = value + 1.0f;
    return;
  }
  const std::size_t last = size_ - 2;
  stepsLeft_ = static_cast<unsigned>('9' - item()[last]);
  if (stepsLeft_ == 0) return;
  const std::size_t shift = std::endian::native == std::endian::little ? last % 8 : 7 - last % 8;
  stepWord_ = last / 8;
  stepAdd_ = std::uint64_t{1} << (8 * shift);
  next_ = value + 1.0f;
}

void CounterItem::writeExponentItem() {
  char* item_ = item();
  item_[0] = ' ';
  size_ = 1 + detail::writeExponentForm(item_ + 1, digits_, count_);
  item_[size_++] = ' ';
}

}  // namespace textio
