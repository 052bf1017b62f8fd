// Run-time errors: the message table, and raising an error, which ends the run with the fatal
// report. Nothing in the programs catches one; the frame does, at the top.
#pragma once

#include <cstdint>
#include <string_view>

namespace textio {

enum ErrorNumber : std::uint8_t {
  illegalFunctionCall = 5,
  overflowError = 6,
  outOfMemory = 7,
  subscriptOutOfRange = 9,
  divisionByZero = 11,
  outOfStringSpace = 14,
  stringFormulaTooComplex = 16,
  deviceTimeout = 24,
  deviceFault = 25,
  outOfPaper = 27,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  diskFull = 61,
  inputPastEndOfFile = 62,
  badFileName = 64,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
};

// Message identifiers of the layer's own texts.
inline constexpr std::uint16_t errorIdBase = 0x1000;
inline constexpr std::uint16_t hitAnyKeyId = 0x8007;
inline constexpr std::uint16_t inId = 0x8008;
inline constexpr std::uint16_t lineId = 0x800A;
inline constexpr std::uint16_t moduleId = 0x800B;
inline constexpr std::uint16_t atAddressId = 0x800C;
inline constexpr std::uint16_t breakId = 0x800D;
inline constexpr std::uint16_t noLineNumberId = 0x9400;
inline constexpr std::uint16_t requiresDosId = 0x9800;
inline constexpr std::uint16_t startupOutOfMemoryId = 0x9802;

// The text of a message identifier; "Unprintable error" for an error number without one.
std::string_view messageText(std::uint16_t errorId) noexcept;
inline std::string_view errorMessage(unsigned number) noexcept {
  return messageText(static_cast<std::uint16_t>(errorIdBase + (number & 0xFF)));
}

// Thrown by raiseError and caught only by the program frame.
struct RunError {
  std::uint8_t number;
  std::uint32_t address;  // where it was raised, shown as SSSS:OOOO
};

// A fixed value per raising site, so that a report names where its error arose.
std::uint32_t siteAddress(const char* file, unsigned line) noexcept;

// The default arguments name the caller's place (the builtins work on every compiler we use).
[[noreturn]] void raiseError(unsigned number, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE());

}  // namespace textio
