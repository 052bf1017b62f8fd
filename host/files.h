// Opening and reading files for the text file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/streams.h"

namespace host {

enum class OpenStatus {
  ok,
  notFound,          // no such file, too many open files, anything unnamed below
  pathNotFound,      // a directory on the path is missing, or a file is used as one
  accessDenied,      // permission, or a directory opened as a file
  sharingViolation,  // a lock held by someone else
  isOutput,          // the regular file standard output writes to
};

struct OpenedFile {
  int handle = -1;
  bool isDevice = false;  // a character device rather than a file's bytes
  bool mayWait = false;   // reads can wait for a writer: devices, pipes, sockets
  std::string failure;    // after a failed open: the system's words for why
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The components of an absolute path, already checked. Each is matched to a directory entry
  // ignoring ASCII case: the entry spelt exactly as given wins, else the first in byte order.
  virtual OpenStatus openForReading(const std::vector<std::string>& components,
                                    OpenedFile& file) = 0;
  // The current directory as absolute path components; false when it cannot be read.
  virtual bool currentDirectory(std::vector<std::string>& components) = 0;
  // Standard input as a character device (KYBD:, CONS:, PIPE:).
  virtual OpenStatus openStandardInput(OpenedFile& file) = 0;
  // Waits for a device; interrupted when a request was noted meanwhile.
  virtual IoStatus read(int handle, char* buffer, std::size_t size, std::size_t& got) = 0;
  virtual void close(int handle) = 0;

  // The file "-": standard input's bytes, also when they were set aside for the keys' sake.
  virtual OpenStatus openStandardInputFile(OpenedFile& file) { return openStandardInput(file); }
  virtual bool standardInputSetAside() const { return false; }
  // Reads source to its end into an unlinked temporary file (in TMPDIR, else /tmp): copy is
  // that file's handle. interrupted when a request was noted meanwhile: called again, the copy
  // goes on; noSpace or failed, with failure saying what failed and why.
  virtual IoStatus copyToTemporary(int source, int& copy, std::string& failure) {
    (void)source;
    (void)copy;
    failure = "no temporary copy can be made here";
    return IoStatus::failed;
  }
  // A handle of its own on the file behind handle, read from its start.
  virtual OpenStatus reopenFromStart(int handle, OpenedFile& file) {
    (void)handle;
    (void)file;
    return OpenStatus::notFound;
  }
};

FileSystem& posixFileSystem();

// Where a program that reads the file "-" takes its keys from.
enum class KeysFrom {
  standardInput,        // standard input is the terminal: the file and the keys are its
  controllingTerminal,  // the file's bytes were set aside, the terminal took handle 0
  nowhere,              // set aside, and no terminal: /dev/null took handle 0
};
// For the file "-" of a program that waits for a key: unless standard input is a terminal, its
// bytes move to a handle of their own (openStandardInputFile reads them) and the controlling
// terminal takes handle 0, so that every key comes from there. Call before posixServices.
KeysFrom setStandardInputAside() noexcept;

// Whether this run opened the file (device and inode) for reading: a spool must not empty it.
bool openedForReading(std::uint64_t device, std::uint64_t inode);

}  // namespace host
