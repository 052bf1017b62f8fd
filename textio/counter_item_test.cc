#include "textio/counter_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "textio/number_form.h"

namespace textio {
namespace {

// A form as a printed item: the sign position before it, a blank after.
std::string asItem(const std::string& form) {
  std::string item(1, ' ');
  item += form;
  item += ' ';
  return item;
}

// The exponent form of a whole number of eight digits or more, by arithmetic: its first eight
// digits, rounded to seven on the last, with the power of ten of the first.
std::string roundedExponentForm(std::uint64_t whole) {
  int count = 0;
  std::uint64_t scale = 1;
  for (std::uint64_t rest = whole; rest >= 10; rest /= 10) ++count;
  for (int i = 0; i < count - 7; ++i) scale *= 10;
  std::uint64_t kept = (whole / scale + 5) / 10;
  int power = count;
  if (kept == 10000000) {
    kept = 1000000;
    ++power;
  }
  std::string digits = std::to_string(kept);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string form = digits.substr(0, 1);
  if (digits.size() > 1) {
    form += '.';
    form += digits.substr(1);
  }
  form += power < 10 ? "E+0" : "E+";
  form += std::to_string(power);
  return form;
}

// The item by a plain path: the library's digits below 10^7, the rounding by arithmetic above.
std::string plainItem(float value) {
  auto whole = static_cast<std::uint64_t>(value);
  return asItem(value < 10000000.0f ? std::to_string(whole) : roundedExponentForm(whole));
}

std::string exactForm(float value) {
  char exact[numberFormSize];
  return std::string(exact, detail::writeRealFormExact(exact, value));
}

std::string itemOf(const CounterItem& counter) {
  return std::string(counter.bytes(), counter.size());
}

std::string formOf(float value) {
  char form[numberFormSize + 1];
  std::size_t size = writeNumberForm(form, value);
  form[size] = ' ';
  return std::string(form, size + 1);
}

// A counter counted up by one as the programs count, from 0 until it stops growing past 2^24,
// against the plain path at every value: both forms and every carry, the digit count's growth
// and the switch to the exponent form at 10^7. The general form of each value is checked too:
// past 10^7 it is made without the C library.
TEST(CounterItem, CountingUpMatchesThePlainPathOverTheWholeRange) {
  CounterItem counter;
  float value = 0.0f;
  ASSERT_TRUE(counter.take(value));
  ASSERT_EQ(itemOf(counter), " 0 ");
  const float stop = 16777216.0f + 1000.0f;  // past 2^24, where value + 1 rounds back to value
  std::uint64_t steps = 0;
  for (float previous = -1.0f; value != previous && value < stop; ++steps) {
    previous = value;
    value += 1.0f;
    ASSERT_TRUE(counter.take(value)) << value;
    std::string expected = plainItem(value);
    ASSERT_EQ(itemOf(counter), expected) << "at " << steps;
    if (value >= 10000000.0f) {
      ASSERT_EQ(formOf(value), expected);
      // The arithmetic against the exact decimal expansion from the C library, now and then.
      if (steps % 101 == 0) {
        ASSERT_EQ(asItem(exactForm(value)), expected);
      }
    }
  }
  EXPECT_EQ(value, 16777216.0f);
  EXPECT_EQ(itemOf(counter), " 1.677722E+07 ");
  // A counter that stays where it is gives the same item again.
  ASSERT_TRUE(counter.take(value + 1.0f));
  EXPECT_EQ(itemOf(counter), " 1.677722E+07 ");
}

// Steps taken in place, several at once, against a take each: from every last digit, across
// the carries, the growth of the form, the turn to the exponent form and its rounding, and 2^24,
// where the count stops growing.
TEST(CounterItem, InPlaceStepsAsOneTakeEach) {
  for (float start :
       {0.0f, 5.0f, 9.0f, 95.0f, 999990.0f, 9999990.0f, 10000000.0f, 12345670.0f, 16777100.0f}) {
    CounterItem one, together;
    float value = start;
    ASSERT_TRUE(one.take(value));
    ASSERT_TRUE(together.take(value));
    for (int round = 0; round < 300; ++round) {
      value += 1.0f;
      const unsigned steps = together.inPlaceStepsFrom(value);
      if (steps == 0) {
        ASSERT_TRUE(together.take(value));
        ASSERT_TRUE(one.take(value));
      } else {
        const unsigned count = 1 + static_cast<unsigned>(round) % steps;
        together.takeInPlaceSteps(count);
        for (unsigned k = 0; k < count; ++k) ASSERT_TRUE(one.take(value + static_cast<float>(k)));
        value += static_cast<float>(count - 1);
      }
      ASSERT_EQ(itemOf(together), itemOf(one)) << start << " at " << value;
      ASSERT_EQ(itemOf(together), plainItem(value));
    }
  }
}

// Values that do not follow the one before: each is made afresh, and counting goes on from it
// correctly, in both forms and across the rounding of the eighth digit.
TEST(CounterItem, JumpsAndStepsAfterThem) {
  std::vector<float> starts = {0.0f,        1.0f,        9.0f,        99.0f,
                               9999998.0f,  9999999.0f,  10000000.0f, 12345674.0f,
                               12345675.0f, 99999990.0f, 99999992.0f, 16777215.0f,
                               16777216.0f, 16777218.0f, 4.0e9f,      4294967040.0f};
  std::mt19937 random(29);
  for (int i = 0; i < 2000; ++i) {
    starts.push_back(static_cast<float>(random() % 20000000));
    starts.push_back(
        std::ldexp(static_cast<float>(random() % (1u << 24)), static_cast<int>(random() % 9)));
  }
  CounterItem counter;
  for (float start : starts) {
    float value = start;
    for (int step = 0; step < 30; ++step, value += 1.0f) {
      ASSERT_TRUE(counter.take(value)) << value;
      ASSERT_EQ(itemOf(counter), plainItem(value)) << start << " + " << step;
    }
  }
}

// What is not a whole number below 2^32 is left to the general path, and the item stays: the
// next step is still counted from it.
TEST(CounterItem, OtherValuesAreRefusedAndChangeNothing) {
  CounterItem counter;
  ASSERT_TRUE(counter.take(41.0f));
  const float others[] = {-1.0f,
                          -0.5f,
                          0.5f,
                          41.5f,
                          4294967296.0f,
                          1e20f,
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float other : others) EXPECT_FALSE(counter.take(other)) << other;
  EXPECT_EQ(itemOf(counter), " 41 ");
  ASSERT_TRUE(counter.take(42.0f));
  EXPECT_EQ(itemOf(counter), " 42 ");
  ASSERT_TRUE(counter.take(-0.0f));
  EXPECT_EQ(itemOf(counter), " 0 ");
}

// The general form of whole numbers past 10^7, made from their integer digits, against the
// exact expansion: every power of two, and a spread of floats up to 2^64.
TEST(CounterItem, ExponentFormOfLargeWholeNumbers) {
  std::vector<float> values;
  for (int power = 24; power < 64; ++power) values.push_back(std::ldexp(1.0f, power));
  std::mt19937 random(6);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(
        std::ldexp(static_cast<float>(random() % (1u << 24)), static_cast<int>(random() % 40)));
  }
  for (float value : values) {
    if (value < 10000000.0f) continue;
    EXPECT_EQ(formOf(value), asItem(exactForm(value))) << value;
    EXPECT_EQ(roundedExponentForm(static_cast<std::uint64_t>(value)), exactForm(value)) << value;
  }
}

}  // namespace
}  // namespace textio
