#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "host/descriptor_writes.h"
#include "host/files.h"
#include "host/posix_requests.h"
#include "host/read_ahead.h"

namespace host {

namespace {

bool equalIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (y == '\0') return false;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(x) != fold(y)) return false;
  }
  return b[i] == '\0';
}

// The entry of directory that matches name ignoring case, first in byte order.
std::optional<std::string> findIgnoringCase(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    if (equalIgnoringCase(name, entry->d_name) && (!best || *best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  closedir(dir);
  return best;
}

OpenStatus openStatus(int error) {
  switch (error) {
    case ENOENT:
      return OpenStatus::notFound;
    case ENOTDIR:
      return OpenStatus::pathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return OpenStatus::accessDenied;
    case EAGAIN:
      return OpenStatus::sharingViolation;
    default:
      return OpenStatus::notFound;
  }
}

OpenStatus openFailure(int error, OpenedFile& file) {
  file.failure = std::strerror(error);
  return openStatus(error);
}

// Standard input's bytes after setStandardInputAside, else -1.
int asideInput = -1;

// Each file opened for reading, by identity, with the path it was opened by: an identity is
// only good while that path still leads to it, as the number of a removed file is reused.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> filesRead;

// Reading the file standard output appends to would feed the output back in without end.
bool isStandardOutput(const struct stat& file) {
  struct stat output;
  return S_ISREG(file.st_mode) && fstat(1, &output) == 0 && S_ISREG(output.st_mode) &&
         output.st_dev == file.st_dev && output.st_ino == file.st_ino;
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenStatus openForReading(const std::vector<std::string>& components, OpenedFile& file) override {
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
      bool last = i + 1 == components.size();
      std::string directory = path.empty() ? "/" : path;
      std::string candidate = path;
      candidate.push_back('/');
      candidate.append(components[i]);
      struct stat info;
      if (lstat(candidate.c_str(), &info) != 0) {
        if (errno != ENOENT) return openFailure(errno, file);
        std::optional<std::string> match = findIgnoringCase(directory, components[i]);
        if (!match) {
          file.failure = std::strerror(ENOENT);
          return last ? OpenStatus::notFound : OpenStatus::pathNotFound;
        }
        candidate.resize(path.size() + 1);
        candidate.append(*match);
      }
      path = std::move(candidate);
    }
    // Without a writer, a FIFO's open would block where no break reaches it; opened without
    // waiting, its first read waits (in poll, like any stream) until a writer has come and
    // written or gone.
    int fd = open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return openFailure(errno, file);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      int error = errno;
      ::close(fd);
      return openFailure(error, file);
    }
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      return openFailure(EISDIR, file);
    }
    if (isStandardOutput(info)) {
      ::close(fd);
      file.failure = "it is the file standard output writes to";
      return OpenStatus::isOutput;
    }
    filesRead[{info.st_dev, info.st_ino}] = path.empty() ? "/" : path;
    take(fd, info, file);
    // A file of its own open: no other reader shares its offset. QUADRIX's job on a 40 MB
    // listing: 71.1 ms against 80.7 ms with each block read when the program came to it, its
    // pre-scan 24.1 ms against 28.4 ms (interleaved runs).
    if (S_ISREG(info.st_mode)) {
      try {
        auto ahead = std::make_unique<ReadAhead>(fd);
        readAheads_.emplace(fd, std::move(ahead));
      } catch (const std::system_error&) {
        // No thread to be had: the program reads each block itself.
      }
    }
    return OpenStatus::ok;
  }

  OpenStatus openStandardInput(OpenedFile& file) override {
    int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return openFailure(errno, file);
    file.handle = fd;
    file.isDevice = true;
    file.mayWait = true;
    streams_.insert(fd);
    return OpenStatus::ok;
  }

  // As a file: a pipe is read by blocks, a terminal by the byte.
  OpenStatus openStandardInputFile(OpenedFile& file) override {
    int fd = fcntl(asideInput >= 0 ? asideInput : 0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return openFailure(errno, file);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      int error = errno;
      ::close(fd);
      return openFailure(error, file);
    }
    take(fd, info, file);
    return OpenStatus::ok;
  }

  bool standardInputSetAside() const override { return asideInput >= 0; }

  IoStatus copyToTemporary(int source, int& copy, std::string& failure) override {
    // Not a structured binding: clang 14 cannot capture one in the lambda below.
    auto emplaced = copies_.try_emplace(source, -1);
    auto entry = emplaced.first;
    bool fresh = emplaced.second;
    int& temporary = entry->second;
    const std::string folder = temporaryFolder();
    if (fresh && (temporary = createTemporary(folder)) < 0) {
      failure = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
      copies_.erase(entry);
      return IoStatus::failed;
    }
    auto give_up = [&](IoStatus status, std::string why) {
      failure = std::move(why);
      ::close(temporary);
      copies_.erase(entry);
      return status;
    };
    std::unique_ptr<char[]> buffer(new char[copyBlock]);
    for (;;) {
      std::size_t got = 0;
      IoStatus status = read(source, buffer.get(), copyBlock, got);
      if (status == IoStatus::interrupted) return status;
      if (status == IoStatus::endOfData || (status == IoStatus::ok && got == 0)) break;
      if (status != IoStatus::ok) return give_up(status, std::strerror(errno));
      for (std::size_t done = 0; done < got;) {
        ssize_t n = ::write(temporary, buffer.get() + done, got - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int error = n < 0 ? errno : ENOSPC;
          return give_up(writeFailureStatus(error),
                         "the temporary copy in " + folder + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
      }
    }
    copy = temporary;
    copies_.erase(entry);
    return IoStatus::ok;
  }

  OpenStatus reopenFromStart(int handle, OpenedFile& file) override {
    int fd = fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return openFailure(errno, file);
    // The new handle shares its offset with the kept one, which is never read itself.
    if (lseek(fd, 0, SEEK_SET) != 0) {
      int error = errno;
      ::close(fd);
      return openFailure(error, file);
    }
    file.handle = fd;
    file.isDevice = false;
    file.mayWait = false;
    return OpenStatus::ok;
  }

  bool currentDirectory(std::vector<std::string>& components) override {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    components.clear();
    std::string_view rest = buffer;
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty()) components.emplace_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return true;
  }

  IoStatus read(int handle, char* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    bool stream = streams_.contains(handle);
    for (;;) {
      if (stream && !waitReadable(handle)) return IoStatus::interrupted;
      auto ahead = readAheads_.find(handle);
      ssize_t n = ahead != readAheads_.end() ? ahead->second->read(buffer, size)
                                             : ::read(handle, buffer, size);
      if (n > 0) {
        got = static_cast<std::size_t>(n);
        return IoStatus::ok;
      }
      if (n == 0) return IoStatus::endOfData;
      if (errno == EINTR) {
        if (pendingRequests.load(std::memory_order_acquire) != 0) return IoStatus::interrupted;
        continue;
      }
      if (errno == EAGAIN) continue;
      return IoStatus::failed;
    }
  }

  void close(int handle) override {
    streams_.erase(handle);
    readAheads_.erase(handle);
    ::close(handle);
  }

 private:
  // fd, open on what info describes, as the opened file. A pipe or socket carries a file's
  // bytes, as a pipe did on DOS (a file on disk): only a character device delivers 1Ah as data.
  // Both may keep a read waiting.
  void take(int fd, const struct stat& info, OpenedFile& file) {
    file.handle = fd;
    file.isDevice = S_ISCHR(info.st_mode);
    file.mayWait = !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
    if (file.mayWait) streams_.insert(fd);
  }

  // A read from a stream may wait for ever: wait for data or for a request, whichever comes
  // first.
  static bool waitReadable(int handle) {
    pollfd fds[2] = {{handle, POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
    int count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
      if (pendingRequests.load(std::memory_order_acquire) != 0) return false;
      int ready = poll(fds, count, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return true;  // let the read report it
      }
      if (count == 2 && (fds[1].revents & POLLIN)) drainWakeups();
      if (fds[0].revents != 0) return true;
    }
  }

  static std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
  }

  // Unlinked from the start, so that nothing is left behind however the run ends.
  static int createTemporary(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = folder + "/quadrix-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
  }

  static constexpr std::size_t copyBlock = 1 << 16;

  std::set<int> streams_;  // handles whose reads may wait: devices, pipes, sockets
  std::map<int, std::unique_ptr<ReadAhead>> readAheads_;  // regular files opened by name
  std::map<int, int> copies_;  // copies under way: source handle, temporary file
};

}  // namespace

bool openedForReading(std::uint64_t device, std::uint64_t inode) {
  auto found = filesRead.find({device, inode});
  struct stat now;
  return found != filesRead.end() && stat(found->second.c_str(), &now) == 0 &&
         now.st_dev == device && now.st_ino == inode;
}

KeysFrom setStandardInputAside() noexcept {
  occupyStandardHandles();
  if (isatty(0) == 1) return KeysFrom::standardInput;
  int aside = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (aside < 0) return KeysFrom::standardInput;
  int keys = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool terminal = keys >= 0;
  if (!terminal) keys = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (keys >= 0) {
    dup2(keys, 0);
    ::close(keys);
  }
  asideInput = aside;
  return terminal ? KeysFrom::controllingTerminal : KeysFrom::nowhere;
}

FileSystem& posixFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace host
