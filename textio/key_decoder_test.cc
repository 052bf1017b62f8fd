#include "textio/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textio {
namespace {

// Feeds the bytes, then lets the sequence wait run out.
std::vector<Key> decode(std::string_view bytes, bool utf8 = true) {
  KeyDecoder decoder(utf8);
  std::vector<Key> keys;
  for (char c : bytes) decoder.feed(static_cast<unsigned char>(c), keys);
  decoder.timeout(keys);
  EXPECT_FALSE(decoder.pending());
  return keys;
}

Key ext(int code) {
  return Key{'\0', static_cast<char>(code)};
}
Key ch(char c) {
  return Key(1, c);
}

TEST(KeyDecoder, TerminalSequencesGivePcKeys) {
  struct Case {
    const char* bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"\x1b", {ch(27)}},
      {"\x1b\x1b", {ch(27), ch(27)}},
      {"a\r\t", {ch('a'), ch('\r'), ch('\t')}},
      {"\x7f", {ch('\b')}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
      {"\x1b[15~\x1b[17~\x1b[21~", {ext(63), ext(64), ext(68)}},
      {"\x1b[23~\x1b[24~", {ext(133), ext(134)}},
      {"\x1b[[A\x1b[[E", {ext(59), ext(63)}},  // the Linux console
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {ext(72), ext(80), ext(77), ext(75)}},
      {"\x1bOA\x1bOD", {ext(72), ext(75)}},  // application cursor keys
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {ext(71), ext(79), ext(71), ext(79)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
      {"\x1b[1;5D\x1b[1;5C\x1b[1;3A", {ext(115), ext(116), ext(152)}},
      {"\x1b[1;2P\x1b[15;5~\x1b[21;3~", {ext(84), ext(98), ext(113)}},
      {"\x1bx\x1b"
       "a\x1bZ\x1b"
       "1\x1b"
       "0",
       {ext(45), ext(30), ext(44), ext(120), ext(129)}},
      {"\x1b[Z", {ext(15)}},
      // Not keys: a late cursor report, a device attribute answer, bracketed paste marks.
      {"\x1b[24;1R\x1b[?1;2c\x1b[200~x", {ch('x')}},
      // An unfinished CSI broken by a control byte: the byte still counts.
      {"\x1b[1\x03", {ch(3)}},
      {"\x1b\x03", {ch(27), ch(3)}},
      {"\xc3\xa9\xe2\x94\x80", {ch('\x82'), ch('\xc4')}},    // é and ─ as code page 437 bytes
      {"\xe2\x82\xac\xf0\x9f\x98\x80", {ch('?'), ch('?')}},  // € and an emoji have none
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder decoder(true);
  std::vector<Key> keys;
  decoder.feed(27, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.feed('[', keys);
  decoder.feed('2', keys);
  EXPECT_TRUE(decoder.pending());
  decoder.feed('1', keys);
  decoder.feed('~', keys);
  EXPECT_EQ(keys, std::vector<Key>{ext(68)});
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, BytesAsTheyAreWithoutUtf8) {
  EXPECT_EQ(decode("\xc3\xa9", false), (std::vector<Key>{ch('\xc3'), ch('\xa9')}));
}

}  // namespace
}  // namespace textio
