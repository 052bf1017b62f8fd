// The numbered file slots: opening, the buffered reading of their bytes, the end-of-file test,
// closing, and the start of a run's file input.
#include <cstring>
#include <utility>

#include "host/files.h"
#include "textio/console.h"
#include "textio/file_input_parts.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"
#include "textio/utf8_characters.h"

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

// A block read with --unix in QUADRIX: a BOM that starts the file dropped, a sequence its end
// cuts kept for the next read, each valid sequence as its code page 437 byte, from the spare
// buffer where it holds one. False when no byte is left to deliver yet.
bool mapCharacters(FileSlot& slot) {
  std::size_t start = 0;
  if (slot.atStart && std::string_view(slot.buffer.get(), slot.count).starts_with("\xEF\xBB\xBF")) {
    start = 3;
  }
  slot.atStart = false;
  const char* read = slot.buffer.get() + start;
  const std::size_t cut = unfinishedSequence(read, slot.count - start);
  const std::size_t size = slot.count - start - cut;
  slot.carried = static_cast<std::uint8_t>(cut);
  std::memcpy(slot.carry, read + size, cut);
  const std::size_t plain = scan::findAtLeast(read, size, 0x80);
  if (plain == size) {
    if (start != 0) std::memmove(slot.buffer.get(), read, size);
    slot.count = size;
  } else {
    std::swap(slot.buffer, slot.spare);  // the bytes as read are the spare's now
    read = slot.spare.get() + start;
    std::memcpy(slot.buffer.get(), read, plain);
    slot.count = plain + utf8ToCp437(read + plain, size - plain, slot.buffer.get() + plain);
  }
  return slot.count != 0;
}

// A buffer read from a disk file: where lines may stop, so that they are found without looking
// at each byte again, where control bytes lie, and the look for UTF-8.
void mapBuffer(FileSlot& slot) {
  const std::size_t words = (slot.count + 63) / 64;
  slot.controlsMapped = slot.wantsControls;
  const bool anyHigh =
      scan::markAny(slot.buffer.get(), slot.count, scan::anyOf('\r', '\n', '\0', '\x1a'),
                    slot.stopMap.get(), slot.controlsMapped ? slot.controls.get() : nullptr);
  slot.stopMap[words] = 0;
  slot.controls[words] = 0;
  if (!slot.mapsUtf8) sniffUtf8(slot, anyHigh);
}

}  // namespace

FileSlot& openSlot(std::int16_t fileNumber) {
  auto& slots = fileInput.slots;
  if (fileNumber < 1 || fileNumber > 255 || !slots[fileNumber]) raiseError(badFileNameOrNumber);
  return *slots[fileNumber];
}

bool refill(FileSlot& slot) {
  // A block read as characters starts with the bytes of a sequence the last one's end cut.
  const bool characters = slot.mapsUtf8 && slot.stopMap;
  for (;;) {
    char* const buffer = slot.buffer.get();  // the spare after a block that was mapped
    checkEvents();                           // an endless device stream still answers the break key
    if (slot.mayWait) frame::flushOutput();
    const std::size_t carried = characters ? slot.carried : 0;
    std::memcpy(buffer, slot.carry, carried);
    std::size_t got = 0;
    host::IoStatus status =
        fileInput.files->read(slot.handle, buffer + carried, slot.capacity - carried, got);
    switch (status) {
      case host::IoStatus::ok:
        if (got == 0) break;
        slot.count = carried + got;
        slot.position = 0;
        if (characters && !mapCharacters(slot)) continue;  // nothing to deliver yet
        if (slot.stopMap) mapBuffer(slot);
        return true;
      case host::IoStatus::interrupted:
        continue;
      case host::IoStatus::endOfData:
        break;
      default:
        raiseError(slot.isDevice ? deviceIoError : pathFileAccessError);
    }
    if (carried != 0) {
      // The file's end cut the sequence: its bytes stay themselves.
      slot.count = carried;
      slot.position = 0;
      slot.carried = 0;
      mapBuffer(slot);
      return true;
    }
    dataEnded(slot);
    slot.moreData = false;
    return false;
  }
}

}  // namespace file_input_parts

using namespace file_input_parts;

namespace {

// What a name stands for, its bytes and dots checked.
struct Source {
  std::string_view name;
  std::string typed;  // for the hint
  bool standardInput = false;
  std::string_view device;  // a device name (KYBD:, ...) when not empty
  std::vector<std::string> path;
};

Source sourceNamed(std::string_view name) {
  Source source;
  source.name = name;
  source.standardInput = fileInput.settings.standardInputFile && name == standardInputName;
  if (source.standardInput) {
    source.typed = "standard input";
    return source;
  }
  source.typed = typedSpelling(name);
  if (!isDeviceName(name, source.device)) source.path = fullPath(source.typed);
  return source;
}

// Opens the source; whether 1Ah is data in it.
host::OpenStatus openSource(const Source& source, host::OpenedFile& opened, bool& oneAhIsData) {
  if (openKeptCopy(source.name, opened)) {
    oneAhIsData = fileInput.copy.ofDevice;
    return host::OpenStatus::ok;
  }
  const std::string_view device = source.device;
  host::OpenStatus status;
  if (source.standardInput) {
    status = fileInput.files->openStandardInputFile(opened);
  } else if (!device.empty()) {
    if (device != "KYBD" && device != "CONS" && device != "PIPE") {
      refuseOpen(deviceUnavailable, source.typed,
                 "the device " + std::string(device) + ": cannot be read");
    }
    status = fileInput.files->openStandardInput(opened);
  } else {
    status = fileInput.files->openForReading(source.path, opened);
  }
  oneAhIsData = opened.isDevice || source.standardInput;
  // The DOS devices read standard input in each pass, as on DOS.
  if (status == host::OpenStatus::ok && fileInput.settings.keepsCopies && device.empty() &&
      (source.standardInput || opened.mayWait)) {
    opened.isDevice = oneAhIsData;
    keepCopy(source.name, source.typed, opened);
  }
  return status;
}

}  // namespace

void openForInput(std::string_view name, std::int16_t fileNumber) {
  checkEvents();
  if (name.empty()) refuseOpen(badFileNameOrNumber, "", "no file name was given");
  Source source = sourceNamed(name);
  if (fileNumber < 1 || fileNumber > 255) raiseError(badFileNameOrNumber);
  auto& slots = fileInput.slots;
  if (slots[fileNumber]) raiseError(fileAlreadyOpen);

  host::OpenedFile opened;
  bool oneAhIsData = false;
  host::OpenStatus status = openSource(source, opened, oneAhIsData);
  if (status != host::OpenStatus::ok) {
    // Not a byte may reach the output when it is this file.
    if (status == host::OpenStatus::isOutput) frame::withholdOutput();
    refuseOpen(openError(status), source.typed, std::move(opened.failure));
  }
  auto slot = std::make_unique<FileSlot>();
  slot->number = fileNumber;
  slot->handle = opened.handle;
  slot->isDevice = oneAhIsData;
  slot->mayWait = opened.mayWait;
  slot->lineFeedEnds = fileInput.settings.lineFeedEnds;
  slot->mapsUtf8 = fileInput.settings.utf8Characters;
  // A device's bytes are taken one at a time, as on DOS; standard input's pipe and a copy are
  // read by blocks.
  const bool bytewise = opened.isDevice;
  slot->capacity = bytewise ? 1 : diskBufferSize;
  slot->buffer = std::make_unique<char[]>(slot->capacity);
  // One word more than a full buffer maps, kept zero past the mapped ones.
  if (!bytewise) {
    slot->stopMap = std::make_unique<std::uint64_t[]>(slot->capacity / 64 + 1);
    slot->stops = slot->stopMap.get();
    slot->controls = std::make_unique<std::uint64_t[]>(slot->capacity / 64 + 1);
    if (slot->mapsUtf8) slot->spare = std::make_unique<char[]>(slot->capacity);
  }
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

void startFileInput(host::FileSystem* files, std::string_view rawTail,
                    const RunSettings& settings) {
  fileInput = detail::FileInput{};
  fileInput.files = files;
  fileInput.rawCommandTail = rawTail;
  fileInput.settings = settings;
}

void closeAllFiles() noexcept {
  for (auto& slot : fileInput.slots) {
    if (!slot) continue;
    fileInput.files->close(slot->handle);
    slot.reset();
  }
  for (int* handle : {&fileInput.copy.source, &fileInput.copy.handle}) {
    if (*handle >= 0) fileInput.files->close(*handle);
    *handle = -1;
  }
  closePrinterChannel();
}

const OpenFailure& openFailure() {
  return fileInput.failure;
}

}  // namespace textio
