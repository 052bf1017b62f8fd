// The copy of an input that cannot be read twice (standard input, a FIFO, a device named by
// its path), read to its end at its first open, for a program that reads its file twice.
#include "textio/console.h"
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"

namespace textio::file_input_parts {

bool openKeptCopy(std::string_view name, host::OpenedFile& opened) {
  const auto& copy = fileInput.copy;
  if (copy.handle < 0 || copy.name != name) return false;
  host::OpenStatus status = fileInput.files->reopenFromStart(copy.handle, opened);
  if (status != host::OpenStatus::ok) {
    refuseOpen(pathFileAccessError, name, "the temporary copy: " + opened.failure);
  }
  return true;
}

void keepCopy(std::string_view name, std::string_view typed, host::OpenedFile& opened) {
  auto& copy = fileInput.copy;
  copy.source = opened.handle;  // closed with the slots should a break come meanwhile
  frame::flushOutput();         // what the run wrote is seen while the input is waited for
  int handle = -1;
  std::string failure;
  host::IoStatus status;
  do {
    checkEvents();
    status = fileInput.files->copyToTemporary(copy.source, handle, failure);
  } while (status == host::IoStatus::interrupted);
  fileInput.files->close(copy.source);
  copy.source = -1;
  // Most often the temporary folder failed; the hint says which failed and why.
  if (status != host::IoStatus::ok) {
    refuseOpen(status == host::IoStatus::noSpace ? diskFull : pathFileAccessError, typed, failure);
  }
  copy.name = Text(name);
  copy.handle = handle;
  copy.ofDevice = opened.isDevice;
  opened = {};
  openKeptCopy(name, opened);
}

}  // namespace textio::file_input_parts
