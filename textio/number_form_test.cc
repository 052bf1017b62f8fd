#include "textio/number_form.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace textio {
namespace {

std::string form(float v) {
  std::string s;
  appendNumberForm(s, v);
  return s;
}

std::string form16(std::int16_t v) {
  std::string s;
  appendNumberForm(s, v);
  return s;
}

TEST(NumberForm, RealsAsTheConsoleWritesThem) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.f, " 0"},
      {5.f, " 5"},
      {-12.f, "-12"},
      {2.5f, " 2.5"},
      {0.25f, " .25"},
      {-0.25f, "-.25"},
      {1000000.f, " 1000000"},
      {1234567.f, " 1234567"},
      {9999999.f, " 9999999"},
      {10000000.f, " 1E+07"},
      {12345678.f, " 1.234568E+07"},
      {9999999.5f, " 1E+07"},  // exactly 10000000 as a float: nothing to round
      {99999992.f, " 9.999999E+07"},
      {0.0000001f, " .0000001"},
      {0.00000001f, " 1E-08"},
      {0.00000012f, " 1.2E-07"},
      {0.1f, " .1"},
      {1.5e-5f, " .000015"},
      {123456.7f, " 123456.7"},
      {123456.75f, " 123456.8"},
      {1.25e10f, " 1.25E+10"},
      {-32768.f, "-32768"},
      {3.4e38f, " 3.4E+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(form(c.value), c.text) << c.value;
}

// Reals whose seven digits are nines and whose eighth rounds them up: the carry runs through
// every nine and moves the point (0.01f is 9.99999977e-03, 1.3f is 1.29999995). 99.99999f
// (99.9999924) is one whose eighth digit does not carry.
TEST(NumberForm, RoundingCarriesThroughTheNines) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.01f, " .01"}, {-0.01f, "-.01"}, {1e-4f, " .0001"},        {1e-5f, " .00001"},
      {1.3f, " 1.3"},  {0.7f, " .7"},    {99.99999f, " 99.99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(form(c.value), c.text) << c.value;
}

TEST(NumberForm, NegativeZeroHasABlankSign) {
  EXPECT_EQ(form(-0.0f), " 0");
}

TEST(NumberForm, Integers) {
  EXPECT_EQ(form16(0), " 0");
  EXPECT_EQ(form16(32767), " 32767");
  EXPECT_EQ(form16(-32768), "-32768");
  EXPECT_EQ(form16(-1), "-1");
}

// Digits are written two at a time from a count found first: every count of digits, at both
// of its ends.
TEST(NumberForm, EveryDigitCount) {
  struct Case {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {9, " 9"},
      {10, " 10"},
      {99, " 99"},
      {100, " 100"},
      {999, " 999"},
      {1000, " 1000"},
      {9999, " 9999"},
      {10000, " 10000"},
      {99999, " 99999"},
      {100000, " 100000"},
      {999999, " 999999"},
      {1000000, " 1000000"},
      {1000001, " 1000001"},
      {1277549, " 1277549"},
      {9999998, " 9999998"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form(static_cast<float>(c.value)), c.text) << c.value;
    if (c.value <= 32767) {
      EXPECT_EQ(form16(static_cast<std::int16_t>(c.value)), c.text);
    }
  }
  EXPECT_EQ(form(1.0E9f), " 1E+09");
  EXPECT_EQ(form(4.0E9f), " 4E+09");
}

}  // namespace
}  // namespace textio
