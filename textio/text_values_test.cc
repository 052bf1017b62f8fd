/*
 * Tests of the text, number and array operations at their limits: the last value accepted, the
 * first one refused, and the error number raised. Failing calls are wrapped in a lambda and run
 * through errorOf, which turns the exception into a number that can be compared. One-byte searches
 * get an exhaustive test of their own, since they take a different path from longer needles.
 */
#include "textio/text_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "testing/guarded_page.h"
#include "textio/operations.h"
#include "textio/run_errors.h"

namespace textio {
namespace {

// Gives the number of the RunError that f throws, or 0 when it returns normally, so a call that
// wrongly succeeds fails the comparison with the expected error. Exceptions of other types pass
// through to the test framework.
int errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

TEST(Texts, JoinAndLimit) {
  EXPECT_EQ(concatText("AB", "C"), "ABC");
  Text big(32000, 'x');
  // 32000 + 767 is exactly maxTextLength; one byte more, in the next check, must raise.
  EXPECT_EQ(concatText(big, Text(767, 'y')).size(), 32767u);
  EXPECT_EQ(errorOf([&] { concatText(big, Text(768, 'y')); }), illegalFunctionCall);
}

TEST(Texts, Compare) {
  EXPECT_EQ(compareText("", ""), 0);
  EXPECT_NE(compareText("", " "), 0);
  EXPECT_LT(compareText("A", "AB"), 0);
  EXPECT_GT(compareText("\x80", "A"), 0);  // bytes compare unsigned
  EXPECT_EQ(compareText("\x1b", charText(27)), 0);
}

TEST(Texts, CharText) {
  // Built with a count because the literal "\0" would convert to an empty text, ending at its
  // first zero byte.
  EXPECT_EQ(charText(0), Text(1, '\0'));
  EXPECT_EQ(charText(255), "\xff");
  EXPECT_EQ(errorOf([] { charText(256); }), illegalFunctionCall);
  EXPECT_EQ(errorOf([] { charText(-1); }), illegalFunctionCall);
}

TEST(Texts, Find) {
  EXPECT_EQ(findText("A\fB\fC", "\f"), 2);
  EXPECT_EQ(findText("ABC", "D"), 0);
  // An empty haystack gives 0 even for an empty needle, while the next check finds the empty
  // needle at position 1.
  EXPECT_EQ(findText("", ""), 0);
  EXPECT_EQ(findText("ABC", ""), 1);
  // Two matches, at 2 and 4: the first one counts. A two-byte needle goes through findTextInFull.
  EXPECT_EQ(findText("ABCBC", "BC"), 2);
}

// A one-byte needle takes the byte scanner. Every length up to past several 16-byte pieces, the
// byte at every place, alone or before a second one; the text lies in a page followed by an
// unreadable one, at its very end (a read past the text would fault) or before bytes equal to
// the one sought (a match past the text would be found).
TEST(Texts, FindOneByteAtEveryPlace) {
  testing_support::GuardedPage page('\f');
  auto find = [&](const Text& text, std::size_t gap) {
    return findText(std::string_view(page.place(text, gap), text.size()), "\f");
  };
  for (std::size_t gap : {std::size_t{0}, std::size_t{1}, std::size_t{30}, std::size_t{100}}) {
    for (std::size_t size = 1; size <= 140; ++size) {
      EXPECT_EQ(find(Text(size, 'a'), gap), 0) << size;
      for (std::size_t at = 0; at < size; ++at) {
        Text t(size, 'a');
        t[at] = '\f';
        EXPECT_EQ(find(t, gap), static_cast<int>(at + 1)) << size << " " << at;
        // Now there is a second form feed at the end, unless at is already the last place; the
        // earlier one must still be reported.
        t.back() = '\f';
        EXPECT_EQ(find(t, gap), static_cast<int>(at + 1)) << size << " " << at;
        t[at] = '\x8c';  // differs from a form feed only in its top bit
        // With at on the last byte, the line above has overwritten the only form feed, so there is
        // nothing left to find at size.
        if (at + 1 < size) {
          EXPECT_EQ(find(t, gap), static_cast<int>(size)) << size << " " << at;
        }
      }
    }
  }
}

TEST(Texts, LeftBlanksRepeat) {
  Text line79(79, 'a');
  EXPECT_EQ(leftText(line79, 79), line79);
  // A count beyond the length gives the whole text, without padding.
  EXPECT_EQ(leftText("abc", 79), "abc");
  EXPECT_EQ(leftText(Text(80, 'a'), 79), line79);
  EXPECT_EQ(leftText("abc", 0), "");
  EXPECT_EQ(blanks(0), "");
  EXPECT_EQ(blanks(3), "   ");
  EXPECT_EQ(repeatText(0, "-"), "");
  // Only the first byte of the text is repeated.
  EXPECT_EQ(repeatText(3, "-+"), "---");
  EXPECT_EQ(errorOf([] { leftText("a", -1); }), illegalFunctionCall);
  EXPECT_EQ(errorOf([] { blanks(-1); }), illegalFunctionCall);
  EXPECT_EQ(errorOf([] { repeatText(-1, "-"); }), illegalFunctionCall);
  EXPECT_EQ(errorOf([] { repeatText(2, ""); }), illegalFunctionCall);
}

TEST(Texts, OverwriteReplacesInPlace) {
  Text t = "A\fB\fC";
  // The position from findText counts from 1, as overwriteText expects, so it is passed on
  // unchanged. Only the form feed at 2 is replaced; the one at 4 stays.
  overwriteText(t, findText(t, "\f"), 1, " ");
  EXPECT_EQ(t, "A B\fC");
  Text u = "ABCDE";
  overwriteText(u, 4, 5, "xyz");  // stops at the end of the text
  EXPECT_EQ(u, "ABCxy");
  // An empty replacement leaves no bytes to copy, so the text stays as it is rather than losing a
  // byte.
  overwriteText(u, 1, 1, "");
  EXPECT_EQ(u, "ABCxy");
  EXPECT_EQ(errorOf([&] { overwriteText(u, 0, 1, " "); }), illegalFunctionCall);
  // The text has 5 bytes, so 6 is the first position past its end.
  EXPECT_EQ(errorOf([&] { overwriteText(u, 6, 1, " "); }), illegalFunctionCall);
  EXPECT_EQ(errorOf([&] { overwriteText(u, 1, -1, " "); }), illegalFunctionCall);
  Text empty;
  EXPECT_EQ(errorOf([&] { overwriteText(empty, 1, 1, " "); }), illegalFunctionCall);
}

TEST(Numbers, IntToText) {
  // A number that is not negative has a space where the minus sign would stand.
  EXPECT_EQ(intToText(60), " 60");
  EXPECT_EQ(intToText(-3), "-3");
  EXPECT_EQ(intToText(0), " 0");
  EXPECT_EQ(intToText(32767), " 32767");
  EXPECT_EQ(intToText(-32768), "-32768");
}

TEST(Numbers, RangeTestedSums) {
  EXPECT_EQ(add16(32763, 4), 32767);
  EXPECT_EQ(errorOf([] { add16(32764, 4); }), overflowError);
  EXPECT_EQ(subtract16(-32767, 1), -32768);
  EXPECT_EQ(errorOf([] { subtract16(-32768, 1); }), overflowError);
}

TEST(Numbers, RealsRoundHalfToEven) {
  // Ties go to the even neighbour on both sides of zero: 2.5 and 1.5 both give 2, -3.5 gives -4.
  // 32767.4f lies above the inline range test of realToInt16 but still rounds to a value that
  // fits, while 60 and -32768 are whole and return without rounding.
  struct Case {
    float in;
    int out;
  } cases[] = {{0.5f, 0},   {1.5f, 2},         {2.5f, 2},          {3.5f, 4},
               {-2.5f, -2}, {-0.5f, 0},        {2.49f, 2},         {2.51f, 3},
               {-3.5f, -4}, {32767.4f, 32767}, {-32768.f, -32768}, {60.f, 60}};
  for (auto c : cases) EXPECT_EQ(realToInt16(c.in), c.out) << c.in;
  EXPECT_EQ(realToInt16(-0.0f), 0);
  // A tie between 32767 and 32768 goes to the even 32768, which no longer fits.
  EXPECT_EQ(errorOf([] { realToInt16(32767.5f); }), overflowError);
  EXPECT_EQ(errorOf([] { realToInt16(-32768.6f); }), overflowError);
  EXPECT_EQ(realToInt32(16777216.f), 16777216);
  // Written as a difference because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(realToInt32(-2147483648.f), -2147483647 - 1);
  EXPECT_EQ(errorOf([] { realToInt32(2147483648.f); }), overflowError);
  // NaN fails the inline range comparisons and so reaches the explicit test in realToInt16InFull.
  EXPECT_EQ(errorOf([] { realToInt16(std::numeric_limits<float>::quiet_NaN()); }), overflowError);
}

TEST(Numbers, RealArithmetic) {
  // 16777217 is 2^24 + 1, which binary32 cannot hold; the tie rounds to the even 16777216.
  EXPECT_EQ(addReal(16777216.f, 1.f), 16777216.f);  // binary32 rounding on store
  EXPECT_EQ(errorOf([] { addReal(3e38f, 3e38f); }), overflowError);
  EXPECT_EQ(errorOf([] { divideReal(1.f, 0.f); }), divisionByZero);
  EXPECT_EQ(divideReal(9.f, 4.f), 2.25f);
  EXPECT_LT(compareReal(1.f, 2.f), 0);
  EXPECT_EQ(compareReal(2.f, 2.f), 0);
}

TEST(Numbers, RemainderTakesTheDividendsSign) {
  EXPECT_EQ(remainder32(7, 4), 3);
  EXPECT_EQ(remainder32(-7, 4), -3);
  EXPECT_EQ(remainder32(7, -4), 3);
  // INT32_MIN by -1 is answered before the % operator, whose result would be undefined here.
  EXPECT_EQ(remainder32(-2147483647 - 1, -1), 0);
  EXPECT_EQ(errorOf([] { remainder32(1, 0); }), divisionByZero);
}

TEST(TextArrays, IndicesAreChecked) {
  // Lower bound 0 and 61 items: the valid indices are 0 to 60.
  TextArray page(0, 61);
  page[60] = "last";
  EXPECT_EQ(page[60], "last");
  EXPECT_EQ(page[0], "");
  EXPECT_EQ(errorOf([&] { page[61]; }), subscriptOutOfRange);
  // The offset -1 becomes a huge unsigned number, so the one comparison with the size catches
  // indices below the bound too.
  EXPECT_EQ(errorOf([&] { page[-1]; }), subscriptOutOfRange);
  TextArray based(1, 3);
  EXPECT_EQ(errorOf([&] { based[0]; }), subscriptOutOfRange);
  EXPECT_EQ(errorOf([&] { based[4]; }), subscriptOutOfRange);
  based[3] = "x";
  EXPECT_EQ(based[3], "x");
  // Subtracting the lower bound 1 from the smallest int would overflow in int; slot subtracts in
  // 64 bits.
  EXPECT_EQ(errorOf([&] { based[std::numeric_limits<int>::min()]; }), subscriptOutOfRange);
  EXPECT_EQ(errorOf([&] { based[std::numeric_limits<int>::max()]; }), subscriptOutOfRange);
}

}  // namespace
}  // namespace textio
