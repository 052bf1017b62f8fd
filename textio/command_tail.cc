// The command tail: the file name argument as the program reads it, and as the user typed it.
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"
#include "textio/utf8_characters.h"

namespace textio {

namespace file_input_parts {

namespace {

// The tail from its first byte that is not a blank up to a CR or NUL.
std::string_view typedTail() {
  std::string_view tail = fileInput.rawCommandTail;
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  std::size_t stop = tail.find_first_of(std::string_view("\r\0", 2));
  return stop == std::string_view::npos ? tail : tail.substr(0, stop);
}

// What the program reads of it: letters upper-cased, and the characters of a file name in UTF-8
// as code page 437 bytes where the file's are.
std::string programTail(std::string_view typed) {
  std::string name(typed);
  for (char& c : name) c = upperCased(c);
  return fileInput.settings.utf8Characters ? utf8ToCp437(name) : name;
}

}  // namespace

std::string typedSpelling(std::string_view name) {
  std::string_view raw = typedTail();
  if (fileInput.settings.utf8Characters && name == programTail(raw)) return std::string(raw);
  raw = raw.substr(0, name.size());
  if (raw.size() != name.size()) return std::string(name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (upperCased(raw[i]) != name[i]) return std::string(name);
  }
  return std::string(raw);
}

}  // namespace file_input_parts

Text commandTail() {
  checkEvents();
  if (detail::fileInput.settings.standardInputFile) {
    return Text(file_input_parts::standardInputName);
  }
  std::string_view tail = file_input_parts::typedTail();
  if (tail.size() > maxTextLength) raiseError(outOfStringSpace);
  return Text(file_input_parts::programTail(tail));
}

}  // namespace textio
