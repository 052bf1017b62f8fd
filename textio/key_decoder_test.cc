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
      {"\x1b\x1b", {ch(27)}},  // Alt+ESC is ESC
      {"\x1b\x1b\x1b", {ch(27), ch(27)}},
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
      {"\x1b[24;1R\x1b[?1;2c\x1b[200~x\x1b[201~", {ch('x')}},
      // Keys the table lacks: Shift+F3 to F10 of the Linux console (F13 to F20), with more
      // modifiers too, then the nearest key, then none.
      {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~", {ext(86), ext(87), ext(88), ext(89)}},
      {"\x1b[31~\x1b[34~\x1b[26;5~", {ext(90), ext(93), ext(97)}},
      {"\x1b[1;2A\x1b[a\x1bOa\x1b[G", {ext(72), ext(72), ext(141), ext(76)}},
      {"\x1b[99~\x1b[9999999~\x1b[~\x1b[57361u\x1b[I\x1b[[F",
       {ext(0), ext(0), ext(0), ext(0), ext(0), ext(0)}},
      // The same through ESC O: modifiers, the keypad in application mode, unknown finals.
      {"\x1bO2P\x1bO5A\x1bOM\x1bOj\x1bOx\x1bOX",
       {ext(84), ext(141), ch('\r'), ch('*'), ch('8'), ch('=')}},
      {"\x1bOz\x1bO1;2~", {ext(0), ext(0)}},
      // An unfinished CSI broken by a control byte: the byte still counts.
      {"\x1b[1\x03", {ch(3)}},
      {"\x1bO\x03", {ext(24), ch(3)}},                       // Alt+O, then the control byte
      {"\xc3\xa9\xe2\x94\x80", {ch('\x82'), ch('\xc4')}},    // é and ─ as code page 437 bytes
      {"\xe2\x82\xac\xf0\x9f\x98\x80", {ch('?'), ch('?')}},  // € and an emoji have none
      {"\xc2\xa0\xe2\x8c\x82\xe2\x98\xba",
       {ch('\xff'), ch('\x7f'), ch('\x01')}},  // no-break space, ⌂, ☺
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

// ESC and any byte is one key, Alt with that key: its own code where it has no Alt code of its
// own, and ESC only for ESC.
TEST(KeyDecoder, EveryAltCombinationIsOneKeyAndNeverEscape) {
  for (int byte = 0; byte < 128; ++byte) {
    std::string bytes = {'\x1b', static_cast<char>(byte)};
    std::vector<Key> keys = decode(bytes);
    ASSERT_EQ(keys.size(), 1u) << byte;
    std::vector<Key> alone = decode(std::string(1, static_cast<char>(byte)));
    bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    bool digit = byte >= '0' && byte <= '9';
    if (byte == 27) {
      EXPECT_EQ(keys[0], ch(27));
      continue;
    }
    EXPECT_NE(keys[0], ch(27)) << byte;
    if (letter || digit || byte == '-' || byte == '=' || byte == '[') {
      EXPECT_EQ(keys[0][0], '\0') << byte;  // an Alt key of the PC
      EXPECT_NE(keys[0][1], '\0') << byte;
    } else {
      EXPECT_EQ(keys, alone) << byte;
    }
  }
  EXPECT_EQ(decode("\x1b\r"), std::vector<Key>{ch('\r')});
  EXPECT_EQ(decode("\x1b\x7f"), std::vector<Key>{ch('\b')});
  EXPECT_EQ(decode("\x1b\xc3\xa9"), std::vector<Key>{ch('\x82')});  // Alt+é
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
