// The numbered file slots: opening, the buffered reading of their bytes, the end-of-file test,
// closing, and the start of a run's file input.
#include "host/files.h"
#include "textio/console.h"
#include "textio/file_input_parts.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"

namespace textio {

namespace detail {

FileInput fileInput;

}  // namespace detail

namespace file_input_parts {

namespace {

constexpr std::size_t diskBufferSize = 1 << 16;

std::uint8_t openError(host::OpenStatus status) {
  switch (status) {
    case host::OpenStatus::pathNotFound:
      return pathNotFound;
    case host::OpenStatus::accessDenied:
      return pathFileAccessError;
    case host::OpenStatus::sharingViolation:
      return permissionDenied;
    case host::OpenStatus::isOutput:
      return fileAlreadyOpen;
    case host::OpenStatus::ok:
    case host::OpenStatus::notFound:
      break;
  }
  return fileNotFound;
}

// A buffer read from a disk file: where lines may stop, so that they are found without looking
// at each byte again, and the look for UTF-8.
void mapBuffer(FileSlot& slot) {
  const std::size_t words = (slot.count + 63) / 64;
  const bool anyHigh = scan::markAny(slot.buffer.get(), slot.count,
                                     scan::anyOf('\r', '\n', '\0', '\x1a'), slot.stops.get());
  slot.stops[words] = 0;
  sniffUtf8(slot, anyHigh);
}

}  // namespace

FileSlot& openSlot(std::int16_t fileNumber) {
  auto& slots = fileInput.slots;
  if (fileNumber < 1 || fileNumber > 255 || !slots[fileNumber]) raiseError(badFileNameOrNumber);
  return *slots[fileNumber];
}

bool refill(FileSlot& slot) {
  for (;;) {
    checkEvents();  // an endless device stream still answers the break key
    if (slot.mayWait) frame::flushOutput();
    std::size_t got = 0;
    host::IoStatus status =
        fileInput.files->read(slot.handle, slot.buffer.get(), slot.capacity, got);
    switch (status) {
      case host::IoStatus::ok:
        if (got == 0) break;
        slot.count = got;
        slot.position = 0;
        if (slot.stops) mapBuffer(slot);
        return true;
      case host::IoStatus::interrupted:
        continue;
      case host::IoStatus::endOfData:
        break;
      default:
        raiseError(slot.isDevice ? deviceIoError : pathFileAccessError);
    }
    dataEnded(slot);
    slot.moreData = false;
    return false;
  }
}

}  // namespace file_input_parts

using namespace file_input_parts;

void openForInput(std::string_view name, std::int16_t fileNumber) {
  checkEvents();
  if (name.empty()) refuseOpen(badFileNameOrNumber, "", "no file name was given");
  std::string typed = typedSpelling(name);
  std::string_view device;
  bool isDevice = isDeviceName(name, device);
  std::vector<std::string> path;
  if (!isDevice) path = fullPath(typed);
  if (fileNumber < 1 || fileNumber > 255) raiseError(badFileNameOrNumber);
  auto& slots = fileInput.slots;
  if (slots[fileNumber]) raiseError(fileAlreadyOpen);

  host::OpenedFile opened;
  host::OpenStatus status;
  if (isDevice) {
    if (device != "KYBD" && device != "CONS" && device != "PIPE") {
      refuseOpen(deviceUnavailable, typed,
                 "the device " + std::string(device) + ": cannot be read");
    }
    status = fileInput.files->openStandardInput(opened);
  } else {
    status = fileInput.files->openForReading(path, opened);
  }
  if (status != host::OpenStatus::ok) {
    // Not a byte may reach the output when it is this file.
    if (status == host::OpenStatus::isOutput) frame::withholdOutput();
    refuseOpen(openError(status), typed, std::move(opened.failure));
  }
  auto slot = std::make_unique<FileSlot>();
  slot->number = fileNumber;
  slot->handle = opened.handle;
  slot->isDevice = opened.isDevice;
  slot->mayWait = opened.mayWait;
  slot->capacity = opened.isDevice ? 1 : diskBufferSize;
  slot->buffer = std::make_unique<char[]>(slot->capacity);
  // One word more than a full buffer maps, kept zero past the mapped ones.
  if (!slot->isDevice) slot->stops = std::make_unique<std::uint64_t[]>(slot->capacity / 64 + 1);
  slot->moreData = true;
  slots[fileNumber] = std::move(slot);
}

namespace detail {

std::int16_t atEndOfFileInFull(std::int16_t fileNumber) {
  FileSlot& slot = openSlot(fileNumber);
  if (readByte(slot) < 0) return trueValue;
  unreadByte(slot);
  return falseValue;
}

}  // namespace detail

void closeFiles(std::initializer_list<std::int16_t> fileNumbers) {
  checkEvents();
  if (fileNumbers.size() == 0) {
    closeAllFiles();
    return;
  }
  auto& slots = fileInput.slots;
  for (std::int16_t number : fileNumbers) {
    if (number < 1 || number > 255 || !slots[number]) continue;
    fileInput.files->close(slots[number]->handle);
    slots[number].reset();
  }
}

void startFileInput(host::FileSystem* files, std::string_view rawTail) {
  fileInput = detail::FileInput{};
  fileInput.files = files;
  fileInput.rawCommandTail = rawTail;
}

void closeAllFiles() noexcept {
  for (auto& slot : fileInput.slots) {
    if (!slot) continue;
    fileInput.files->close(slot->handle);
    slot.reset();
  }
  closePrinterChannel();
}

const OpenFailure& openFailure() {
  return fileInput.failure;
}

}  // namespace textio
