// UTF-8 read as code page 437 characters, for a file read with --unix: the one rule by which a
// sequence becomes a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textio {

// The byte a code point of U+0080 or above prints as: its code page 437 byte of 80h-FFh, a near
// form for the typographic quotes, dashes and ellipsis, or '?'.
unsigned char cp437CharacterOf(char32_t codePoint);

// Each valid UTF-8 sequence of two bytes or more in [in, in + size) becomes that one byte in
// out, which has room for size bytes and lies apart from in; every other byte, one of no valid
// sequence included, stays itself. Gives the bytes written.
std::size_t utf8ToCp437(const char* in, std::size_t size, char* out);

// The steps utf8ToCp437 takes: 64 bytes where the processor has AVX-512 VBMI2, 32 where it has
// AVX2, else 16 (or 8). For the tests and benchmarks, which set them side by side: whether the
// processor has them, and the mapping with them.
enum class Utf8Steps { sixteen, thirtyTwo, sixtyFour };
bool utf8StepsHere(Utf8Steps steps);
std::size_t utf8ToCp437With(Utf8Steps steps, const char* in, std::size_t size, char* out);

// The length of a sequence that [p, p + size) ends with, valid so far but unfinished; else 0.
std::size_t unfinishedSequence(const char* p, std::size_t size);

inline std::string utf8ToCp437(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(utf8ToCp437(text.data(), text.size(), out.data()));
  return out;
}

}  // namespace textio
