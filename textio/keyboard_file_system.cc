/*
 * Routes each handle by whether it is in keyHandles_: a listed one reads key bytes from the
 * keyboard, any other passes to the wrapped files_. Opening adds to that list, closing removes
 * from it, and onKeysInUse reports when it stops or starts being empty.
 */
#include "textio/keyboard_file_system.h"

#include <algorithm>

namespace textio {

host::OpenStatus KeyboardFileSystem::openStandardInput(host::OpenedFile& file) {
  int fd = -1;
  if (!terminal_.openKeysHandle(fd)) return host::OpenStatus::notFound;
  keyHandles_.push_back(fd);
  // Tested after the push, so of two handles open together only the first reports true.
  if (keyHandles_.size() == 1 && onKeysInUse) onKeysInUse(true);
  file.handle = fd;
  file.isDevice = true;
  file.mayWait = true;
  return host::OpenStatus::ok;
}

host::IoStatus KeyboardFileSystem::read(int handle, char* buffer, std::size_t size,
                                        std::size_t& got) {
  if (std::find(keyHandles_.begin(), keyHandles_.end(), handle) == keyHandles_.end()) {
    return files_.read(handle, buffer, size, got);
  }
  return keyboard_.readKeyBytes(buffer, size, got);
}

// The keys' bytes are read here, and written to a copy of its own.
host::IoStatus KeyboardFileSystem::copyToTemporary(int source, int& copy, std::string& failure) {
  if (std::find(keyHandles_.begin(), keyHandles_.end(), source) == keyHandles_.end()) {
    return files_.copyToTemporary(source, copy, failure);
  }
  failure = "it is the terminal; name a file or pipe one in";
  return host::IoStatus::failed;
}

void KeyboardFileSystem::close(int handle) {
  auto found = std::find(keyHandles_.begin(), keyHandles_.end(), handle);
  if (found == keyHandles_.end()) {
    files_.close(handle);
    return;
  }
  // The entry must go: the system can give the same descriptor number out again, and a stale one
  // would send that file's reads to the keyboard.
  keyHandles_.erase(found);
  terminal_.closeKeysHandle(handle);
  if (keyHandles_.empty() && onKeysInUse) onKeysInUse(false);
}

}  // namespace textio
