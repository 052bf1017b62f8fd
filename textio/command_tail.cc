// The command tail: the file name argument as the program reads it, and as the user typed it.
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"

namespace textio {

namespace file_input_parts {

std::string typedSpelling(std::string_view name) {
  std::string_view raw = fileInput.rawCommandTail;
  while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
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
  std::string_view tail = detail::fileInput.rawCommandTail;
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  std::size_t stop = tail.find_first_of(std::string_view("\r\0", 2));
  if (stop != std::string_view::npos) tail = tail.substr(0, stop);
  if (tail.size() > maxTextLength) raiseError(outOfStringSpace);
  Text name(tail);
  for (char& c : name) c = file_input_parts::upperCased(c);
  return name;
}

}  // namespace textio
