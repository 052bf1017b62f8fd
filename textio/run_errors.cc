/*
 * Looks up report texts by identifier and raises run-time errors as exceptions. raiseError hashes
 * the caller's file and line into an address and throws it with the number; the frame later
 * fetches the report's wording through messageText. The table is constant, so calls need no set
 * order.
 */
#include "textio/run_errors.h"

#include <array>
#include <utility>

namespace textio {

namespace {

// Searched from the top, so the first entry of a duplicated identifier would win. Error 53 is
// found as 0x1000 + 53 = 0x1035.
constexpr std::pair<std::uint16_t, std::string_view> messages[] = {
    {errorIdBase + 5, "Illegal function call"},
    {errorIdBase + 6, "Overflow"},
    {errorIdBase + 7, "Out of memory"},
    {errorIdBase + 9, "Subscript out of range"},
    {errorIdBase + 11, "Division by zero"},
    {errorIdBase + 14, "Out of string space"},
    {errorIdBase + 16, "String formula too complex"},
    {errorIdBase + 24, "Device timeout"},
    {errorIdBase + 25, "Device fault"},
    {errorIdBase + 27, "Out of paper"},
    {errorIdBase + 52, "Bad file name or number"},
    {errorIdBase + 53, "File not found"},
    {errorIdBase + 55, "File already open"},
    {errorIdBase + 57, "Device I/O error"},
    {errorIdBase + 61, "Disk full"},
    {errorIdBase + 62, "Input past end of file"},
    {errorIdBase + 64, "Bad file name"},
    {errorIdBase + 68, "Device unavailable"},
    {errorIdBase + 70, "Permission denied"},
    {errorIdBase + 71, "Disk not ready"},
    {errorIdBase + 72, "Disk-media error"},
    {errorIdBase + 75, "Path/File access error"},
    {errorIdBase + 76, "Path not found"},
    {hitAnyKeyId, "Hit any key to return to system"},
    {inId, " in "},
    {lineId, "line "},
    {moduleId, "module "},
    {atAddressId, " at address "},
    {breakId, "*Break*"},
    {noLineNumberId, "No line number in "},
    {requiresDosId, "Requires DOS 2.10 or later"},
    {startupOutOfMemoryId, "Out of memory"},
};

}  // namespace

// The view returned points at a string literal, so it stays valid for the whole run.
std::string_view messageText(std::uint16_t errorId) noexcept {
  for (const auto& [id, text] : messages) {
    if (id == errorId) return text;
  }
  return "Unprintable error";
}

std::uint32_t siteAddress(const char* fileName, unsigned line) noexcept {
  // FNV-1a over the file's base name and the line: stable across build folders.
  std::string_view file = fileName;
  // Without a slash the whole name is hashed.
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  for (char c : file) mix(static_cast<unsigned char>(c));
  for (; line != 0; line >>= 8) mix(static_cast<unsigned char>(line & 0xFF));
  return hash;
}

// Only the low 8 bits of number are kept, matching the mask in errorMessage.
void raiseError(unsigned number, const char* file, unsigned line) {
  throw RunError{static_cast<std::uint8_t>(number), siteAddress(file, line)};
}

}  // namespace textio
