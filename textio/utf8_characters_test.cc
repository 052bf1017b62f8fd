#include "textio/utf8_characters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testing/guarded_page.h"

namespace textio {
namespace {

// One byte at a time, by the rules as they are written: the answer the fast paths must give.
std::string plainMapping(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t cp = b & (0xFF >> (length + (length > 1)));
    bool valid = b < 0x80 || (b >= 0xC2 && b <= 0xF4);
    for (std::size_t k = 1; valid && k < length; ++k) {
      if (i + k >= in.size() || (static_cast<unsigned char>(in[i + k]) & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = cp << 6 | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      }
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no characters.
    if (valid && length > 1) {
      static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= least[length] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    }
    if (!valid || b < 0x80) {
      out += in[i++];
    } else {
      out += static_cast<char>(cp437CharacterOf(cp));
      i += length;
    }
  }
  return out;
}

TEST(Utf8Characters, FastPathsGiveThePlainAnswer) {
  // Pieces that land on every place of a 64-, 16- and 8-byte step: ASCII runs, sequences of each
  // length, those the 64-byte steps map in their vectors and their neighbours, invalid and cut
  // ones.
  const std::vector<std::string> pieces = {"a",
                                           "plain text ",
                                           std::string(64, 'x'),
                                           "\xc3\xa9",
                                           "\xc2\xa0",
                                           "\xc2\x80",
                                           "\xc3\xbf",
                                           "\xc4\x80",
                                           "\xd0\xb0",
                                           "\xdf\xbf",
                                           "\xe2\x94\x80",
                                           "\xe2\x95\xac",
                                           "\xe2\x96\x88",
                                           "\xe2\x97\xbf",
                                           "\xe2\x80\x9c",
                                           "\xe2\x81\xbf",
                                           "\xe2\x82\xac",
                                           "\xe2\x93\xbf",
                                           "\xe2\x98\x80",
                                           "\xe3\x81\x82",
                                           "\xf0\x9f\x98\x80",
                                           "\xc0\x80",
                                           "\xc1\xbf",
                                           "\xe0\x80\x80",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "\x80",
                                           "\xbf",
                                           "\xff",
                                           "\xf5",
                                           "\xc3",
                                           "\xe2",
                                           "\xe2\x94",
                                           "\xf0\x9f\x98",
                                           "\xef\xbb\xbf"};
  const std::size_t wide[] = {0, 1, 2, 61, 62, 63, 64, 65, 66, 67};
  testing_support::GuardedPage input, output;
  std::mt19937 random(27);
  for (int round = 0; round < 20000; ++round) {
    // Mostly plain runs of a step's length around the pieces, so that the pieces meet the steps'
    // ends.
    std::string in;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      if (random() % 3 == 0) in.append(wide[random() % std::size(wide)], 'p');
      in += pieces[random() % pieces.size()];
    }
    in.resize(std::min(in.size(), testing_support::GuardedPage::size));
    const std::string expected = plainMapping(in);
    // Each at its page's end: a read or write past the text or the room faults.
    const char* text = input.place(in, 0);
    for (Utf8Steps steps : {Utf8Steps::sixteen, Utf8Steps::thirtyTwo, Utf8Steps::sixtyFour}) {
      if (!utf8StepsHere(steps)) continue;
      char* room = output.place(std::string(in.size(), '\0'), 0);
      const std::size_t size = utf8ToCp437With(steps, text, in.size(), room);
      ASSERT_EQ(std::string(room, size), expected)
          << static_cast<int>(steps) << " " << testing::PrintToString(in);
    }
  }
}

TEST(Utf8Characters, CharactersAndNearForms) {
  struct Case {
    char32_t codePoint;
    unsigned char byte;
  } cases[] = {
      {U'\u00e9', 0x82}, {U'\u00c7', 0x80},    {U'\u00a0', 0xFF}, {U'\u25a0', 0xFE},
      {U'\u2500', 0xC4}, {U'\u03c0', 0xE3},    {U'\u2018', '\''}, {U'\u2032', '\''},
      {U'\u201e', '"'},  {U'\u2033', '"'},     {U'\u2010', '-'},  {U'\u2015', '-'},
      {U'\u2212', '-'},  {U'\u2026', '.'},     {U'\u20ac', '?'},  {U'\u263a', '?'},
      {U'\ufeff', '?'},  {U'\U0001f600', '?'}, {U'\u2302', '?'},  // 7Fh's glyph is no byte of
                                                                  // 80h-FFh
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437CharacterOf(c.codePoint), c.byte) << static_cast<unsigned>(c.codePoint);
  }
}

TEST(Utf8Characters, UnfinishedSequenceAtTheEnd) {
  struct Case {
    std::string text;
    std::size_t cut;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"ab\xc3", 1},
      {"\xe2\x82", 2},
      {"\xe2", 1},
      {"x\xf0\x9f\x98", 3},
      {"\xf0\x9f", 2},
      {"\xc3\xa9", 0},
      {"\xe0\x80", 0},  // overlong: no sequence to wait for
      {"\xed\xa0", 0},
      {"\xf4\x90", 0},
      {"\xc0", 0},
      {"\xf5", 0},
      {"\x80\x80", 0},
      {"\xe0\xa0", 2},
      {"\xf0\x9f\x98\x80", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unfinishedSequence(c.text.data(), c.text.size()), c.cut)
        << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace textio
