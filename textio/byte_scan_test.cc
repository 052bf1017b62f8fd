#include "textio/byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/guarded_page.h"

namespace textio::scan {
namespace {

struct Implementation {
  const char* name;
  std::size_t (*findAny)(const char*, std::size_t, ByteSet);
  std::size_t (*findBelow)(const char*, std::size_t, unsigned char);
  std::size_t (*findAtLeast)(const char*, std::size_t, unsigned char);
  std::size_t (*copyUntilBelow)(const char*, std::size_t, unsigned char, char*);
  void (*copyBytes)(const char*, std::size_t, char*);
  bool (*markAny)(const char*, std::size_t, ByteSet, std::uint64_t*, std::uint64_t*);
  bool (*copyIfNoneBelow)(const char*, std::size_t, unsigned char, char*);
};

std::vector<Implementation> implementations() {
  std::vector<Implementation> all{{"portable", portable::findAny, portable::findBelow,
                                   portable::findAtLeast, portable::copyUntilBelow,
                                   portable::copyBytes, portable::markAny,
                                   portable::copyIfNoneBelow}};
#if defined(QP_VECTOR)
  all.push_back({"vector", vector::findAny, vector::findBelow, vector::findAtLeast,
                 vector::copyUntilBelow, vector::copyBytes, vector::markAny,
                 vector::copyIfNoneBelow});
  // Where the processor has 32-byte vectors, markAny above maps with them.
  all.push_back({"16-byte vector", vector::findAny, vector::findBelow, vector::findAtLeast,
                 vector::copyUntilBelow, vector::copyBytes, vector::markAnyNarrow,
                 vector::copyIfNoneBelow});
#endif
  return all;
}

constexpr std::size_t largestSize = 130;

// Every size up to largestSize, with the wanted byte at every place and nowhere. The range ends
// where the readable page does, and again with wanted bytes after it: a read past the range
// faults in the first case and finds them in the second.
template <typename Check>
void everyPlace(char background, char wanted, Check check) {
  for (std::size_t gap : {std::size_t{0}, std::size_t{16}}) {
    testing_support::GuardedPage page(wanted);
    for (std::size_t size = 0; size <= largestSize; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text(size, background);
        if (at < size) text[at] = wanted;
        const char* p = page.place(text, gap);
        check(p, size, at);
      }
    }
  }
}

TEST(ByteScan, FindAnyAtEveryPlace) {
  struct Case {
    ByteSet set;
    char background;
  };
  // Members above 7Fh and backgrounds above 7Fh catch a signed compare.
  const Case cases[] = {
      {anyOf('\f'), ' '},
      {anyOf('\xe9'), '\x69'},
      {anyOf('x', 'y'), '\xff'},
      {anyOf('\f', '\x10', '\t'), 'a'},
      {anyOf('\r', '\n', '\0', '\x1a'), '\x8d'},
  };
  for (const Implementation& impl : implementations()) {
    for (const Case& c : cases) {
      for (unsigned char member : {c.set.a, c.set.b, c.set.c, c.set.d}) {
        everyPlace(c.background, static_cast<char>(member),
                   [&](const char* p, std::size_t size, std::size_t at) {
                     ASSERT_EQ(impl.findAny(p, size, c.set), at)
                         << impl.name << " member " << int{member} << " size " << size;
                   });
      }
    }
  }
}

struct BelowCase {
  unsigned char limit;
  char background;  // the lowest byte not below the limit, or one above 7Fh
  char wanted;      // the highest byte below it
};
const BelowCase belowCases[] = {
    {1, '\x01', '\0'},  {14, '\x0e', '\x0d'},   {14, '\xf0', '\x09'},   {32, ' ', '\x1f'},
    {32, '\x80', '\0'}, {0x81, '\x81', '\x80'}, {0xff, '\xff', '\xfe'},
};

TEST(ByteScan, FindBelowAtEveryPlace) {
  for (const Implementation& impl : implementations()) {
    for (const BelowCase& c : belowCases) {
      everyPlace(c.background, c.wanted, [&](const char* p, std::size_t size, std::size_t at) {
        ASSERT_EQ(impl.findBelow(p, size, c.limit), at)
            << impl.name << " limit " << int{c.limit} << " size " << size;
      });
    }
  }
}

// The same cases turned about: the wanted byte is the lowest at or above the limit.
TEST(ByteScan, FindAtLeastAtEveryPlace) {
  for (const Implementation& impl : implementations()) {
    for (const BelowCase& c : belowCases) {
      everyPlace(c.wanted, c.background, [&](const char* p, std::size_t size, std::size_t at) {
        ASSERT_EQ(impl.findAtLeast(p, size, c.limit), at)
            << impl.name << " limit " << int{c.limit} << " size " << size;
      });
    }
  }
}

// The copy goes into a range that also ends at a page's end: a store past it faults.
TEST(ByteScan, CopyUntilBelowAtEveryPlace) {
  for (const Implementation& impl : implementations()) {
    for (const BelowCase& c : belowCases) {
      testing_support::GuardedPage outPage('?');
      everyPlace(c.background, c.wanted, [&](const char* p, std::size_t size, std::size_t at) {
        char* out = outPage.place(std::string(size, '?'), 0);
        ASSERT_EQ(impl.copyUntilBelow(p, size, c.limit, out), at)
            << impl.name << " limit " << int{c.limit} << " size " << size;
        ASSERT_EQ(std::string(out, at), std::string(p, at)) << impl.name << " size " << size;
      });
    }
  }
}

// The same ranges copied whole only where no byte lies below the limit.
TEST(ByteScan, CopyIfNoneBelowAtEveryPlace) {
  for (const Implementation& impl : implementations()) {
    for (const BelowCase& c : belowCases) {
      testing_support::GuardedPage outPage('?');
      everyPlace(c.background, c.wanted, [&](const char* p, std::size_t size, std::size_t at) {
        char* out = outPage.place(std::string(size, '?'), 0);
        ASSERT_EQ(impl.copyIfNoneBelow(p, size, c.limit, out), at == size)
            << impl.name << " limit " << int{c.limit} << " size " << size << " at " << at;
        if (at == size) {
          ASSERT_EQ(std::string(out, size), std::string(p, size)) << impl.name << " size " << size;
        }
      });
    }
  }
}

// Every size, from the end of one guarded page to the end of another.
TEST(ByteScan, CopyBytesOfEverySize) {
  for (const Implementation& impl : implementations()) {
    testing_support::GuardedPage inPage('x'), outPage('?');
    for (std::size_t size = 0; size <= largestSize; ++size) {
      std::string text;
      for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(i * 37 + 1);
      const char* in = inPage.place(text, 0);
      char* out = outPage.place(std::string(size, '?'), 0);
      impl.copyBytes(in, size, out);
      ASSERT_EQ(std::string(out, size), text) << impl.name << " size " << size;
    }
  }
}

// The bitmap of a range with members at every place (two at once, so that a word holds more
// than one mark), written into words that end at a page's end.
TEST(ByteScan, MarkAnyAtEveryPlace) {
  const ByteSet set = anyOf('\r', '\n', '\0', '\x1a');
  for (const Implementation& impl : implementations()) {
    testing_support::GuardedPage bitsPage, controlsPage, textPage;
    everyPlace('\x8d', '\x1a', [&](const char* p, std::size_t size, std::size_t at) {
      const std::size_t words = (size + 63) / 64;
      std::string text(p, size);
      if (at + 70 < size) text[at + 70] = '\n';
      // Controls that are not in the set, and the bytes around 20h.
      if (at + 3 < size) text[at + 3] = '\t';
      if (at + 5 < size) text[at + 5] = '\x1f';
      if (at + 6 < size) text[at + 6] = ' ';
      const char* q = textPage.place(text, 0);
      auto* bits =
          reinterpret_cast<std::uint64_t*>(bitsPage.place(std::string(words * 8, '\xff'), 0));
      auto* controls =
          reinterpret_cast<std::uint64_t*>(controlsPage.place(std::string(words * 8, '\xff'), 0));
      const bool anyHigh = text.find_first_of("\x8d") != std::string::npos;
      ASSERT_EQ(impl.markAny(q, size, set, bits, controls), anyHigh)
          << impl.name << " size " << size;
      for (std::size_t i = 0; i < words * 64; ++i) {
        const bool marked = (bits[i / 64] >> (i % 64)) & 1;
        const bool member = i < size && (text[i] == '\x1a' || text[i] == '\n');
        ASSERT_EQ(marked, member) << impl.name << " size " << size << " bit " << i;
        const bool control = (controls[i / 64] >> (i % 64)) & 1;
        const bool below = i < size && static_cast<unsigned char>(text[i]) < 0x20;
        ASSERT_EQ(control, below) << impl.name << " size " << size << " control " << i;
      }
    });
  }
}

// Whether a byte of 80h or above is there, one at every place or none; with no map of the
// control bytes asked for.
TEST(ByteScan, MarkAnyTellsOfHighBytes) {
  std::uint64_t bits[3];
  for (const Implementation& impl : implementations()) {
    for (std::size_t size = 0; size <= largestSize; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text(size, '\x7f');
        if (at < size) text[at] = '\x80';
        ASSERT_EQ(impl.markAny(text.data(), size, anyOf('\n'), bits, nullptr), at < size)
            << impl.name << " size " << size << " at " << at;
      }
    }
  }
}

TEST(ByteScan, NothingBelowZero) {
  const std::string text(40, '\0');
  for (const Implementation& impl : implementations()) {
    char out[40];
    EXPECT_EQ(impl.findBelow(text.data(), text.size(), 0), text.size()) << impl.name;
    EXPECT_EQ(impl.copyUntilBelow(text.data(), text.size(), 0, out), text.size()) << impl.name;
  }
}

TEST(ByteScan, EmptyRangeMayHaveNoAddress) {
  for (const Implementation& impl : implementations()) {
    EXPECT_EQ(impl.findAny(nullptr, 0, anyOf('a')), 0u) << impl.name;
    EXPECT_EQ(impl.findAny(nullptr, 0, anyOf('a', 'b')), 0u) << impl.name;
    EXPECT_EQ(impl.findBelow(nullptr, 0, 32), 0u) << impl.name;
    EXPECT_EQ(impl.findAtLeast(nullptr, 0, 0x80), 0u) << impl.name;
    EXPECT_EQ(impl.copyUntilBelow(nullptr, 0, 32, nullptr), 0u) << impl.name;
    impl.copyBytes(nullptr, 0, nullptr);
  }
}

}  // namespace
}  // namespace textio::scan
