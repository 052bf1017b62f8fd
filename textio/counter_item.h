// The item of a counter that a status line writes again on every step ("Reading record 1",
// "Reading record 2", ...): its number form and blank, kept as text and counted up in place, so
// that a step costs a digit's increment instead of a conversion.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "textio/number_form.h"

namespace textio {

class CounterItem {
 public:
  CounterItem() {
    item()[0] = ' ';
    item()[1] = '0';
    item()[2] = ' ';
    size_ = 3;
    prepareStep(0.0f);
  }

  // Makes the item of value when value is a whole number from 0 to below 2^32, the forms a
  // counter takes; false, and the item unchanged, for any other value.
  bool take(float value) {
    // The step that carries into no other digit, most of them: one compare and an add to the
    // word that holds the last digit. The item is kept in words, written and read whole: a
    // byte's store and then a read of the item across it would wait for the store.
    if (value == next_) [[likely]] {
      if (exponent_) {
        stepExponent();
      } else {
        words_[stepWord_] += stepAdd_;
      }
      held_ = value;
      ++whole_;
      next_ = --stepsLeft_ != 0 ? value + 1.0f : noStep;
      return true;
    }
    if (value == held_) return true;  // past 2^24 a float counter stops growing
    if (!(value >= 0.0f && value < 4294967296.0f)) return false;
    const auto whole = static_cast<std::uint32_t>(value);
    if (static_cast<float>(whole) != value) return false;
    remake(whole);
    held_ = value;
    whole_ = whole;
    prepareStep(value);
    return true;
  }

  // How many steps from value on, each by one, change the item at most in place: a fixed form's
  // last digit, in its word words()[stepWord()] that grows by stepAdd() at each, or nothing of
  // an exponent form, which shows the counter rounded (stepAdd() is 0 there). 0 where value is
  // not the next step.
  unsigned inPlaceStepsFrom(float value) const {
    if (value != next_) return 0;
    if (!exponent_ || count_ != 8) return stepsLeft_;
    // Seven digits of eight, rounded on the last: the item changes where it reaches 5.
    const char last = digits_[count_ - 1];
    return last < '5' ? static_cast<unsigned>('4' - last) : stepsLeft_;
  }
  std::size_t stepWord() const { return stepWord_; }
  std::uint64_t stepAdd() const { return exponent_ ? 0 : stepAdd_; }
  // As take for each of the next count values, count at most inPlaceStepsFrom(them).
  void takeInPlaceSteps(unsigned count) {
    if (exponent_) {
      digits_[count_ - 1] = static_cast<char>(digits_[count_ - 1] + static_cast<int>(count));
    } else {
      words_[stepWord_] += count * stepAdd_;
    }
    held_ = next_ + static_cast<float>(count - 1);
    whole_ += count;
    stepsLeft_ -= count;
    next_ = stepsLeft_ != 0 ? held_ + 1.0f : noStep;
  }

  // The sign position, the form and the blank: size() bytes, at most 14, of 16.
  const char* bytes() const { return reinterpret_cast<const char*>(words_); }
  std::size_t size() const { return size_; }
  using Words = std::uint64_t[2];
  const Words& words() const { return words_; }

 private:
  static constexpr std::uint32_t fixedLimit = 10000000;  // from here on, the exponent form
  static constexpr float noStep = std::numeric_limits<float>::quiet_NaN();  // equals nothing

  char* item() { return reinterpret_cast<char*>(words_); }
  void remake(std::uint32_t whole);
  // Where the next steps of a fixed form go: its last digit, up to 9.
  void prepareStep(float value);
  // Counts digits_ up by one; gives the index of the first digit that changed.
  std::size_t stepDigits();
  // The step of an exponent form's last digit, which carries into no other: the item changes
  // only where that digit is the eighth, the one the form is rounded on, and reaches 5. The
  // pre-scan's time per line past 10^7 lines: 1.16 times that before, against 1.29 times.
  void stepExponent() {
    char& last = digits_[count_ - 1];
    ++last;
    if (count_ == 8 && last == '5') writeExponentItem();
  }
  void writeExponentItem();

  float held_ = 0.0f;
  float next_ = 1.0f;  // the value that one step of the last digit gives
  std::uint32_t whole_ = 0;
  Words words_ = {};
  std::size_t size_ = 0;
  std::size_t stepWord_ = 0;
  std::uint64_t stepAdd_ = 0;
  unsigned stepsLeft_ = 0;
  bool exponent_ = false;  // the steps go to digits_, and the item is made from them
  // Past the fixed forms: all the digits of whole_, of which the item shows seven, rounded.
  char digits_[12] = {};  // a whole number below 2^32 has at most 10
  std::size_t count_ = 0;
};

}  // namespace textio
