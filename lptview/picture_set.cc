#include "lptview/picture_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lptview/interruption.h"
#include "lptview/output_file.h"

namespace lptview {

namespace {

std::string stemOf(const std::string& path) {
  std::size_t n = path.size();
  bool png = n > 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'p' &&
             (path[n - 2] | 0x20) == 'n' && (path[n - 1] | 0x20) == 'g';
  return png ? path.substr(0, n - 4) : path;
}

[[noreturn]] void cannotWrite(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot write " + path + ": " + why);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// 0, or the errno of the write that failed.
int writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

PictureSet::PictureSet(const std::string& out) : out_(out), stem_(stemOf(out)) {
  std::string pattern = temporaryPatternBeside(out);
  auto lock = interruption::hold();
  if (mkdtemp(pattern.data()) == nullptr) cannotWrite(out_, std::strerror(errno));
  folder_ = pattern;
  interruption::addTemporary(folder_);
}

PictureSet::~PictureSet() {
  if (!folder_.empty()) interruption::removeTemporary(folder_);
}

std::string PictureSet::numberedPath(std::int64_t number) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04lld.png", static_cast<long long>(number));
  return stem_ + suffix;
}

void PictureSet::save(std::int64_t number, const std::string& picture) {
  std::string name = numberedPath(number);
  std::string staged = folder_ + "/" + baseOf(name);
  // A picture that replaces one keeps its mode, as any output file does.
  struct stat earlier {};
  mode_t mode = lstat(name.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)
                    ? earlier.st_mode & 07777
                    : static_cast<mode_t>(OutputFile::newFileMode());
  int fd = -1;
  {
    // Made while a signal cannot be removing the folder, so that it is found there.
    auto lock = interruption::hold();
    fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  if (fd < 0) cannotWrite(name, std::strerror(errno));
  int error = writeAll(fd, picture);
  // Only a picture that is on the disk may take the earlier one's name.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) cannotWrite(name, std::strerror(error));
}

void PictureSet::putInPlace(std::int64_t count) {
  // Refused before any name is taken: the set goes in whole or not at all.
  for (std::int64_t n = 1; n <= count; ++n) {
    std::string name = numberedPath(n);
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) cannotWrite(name, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) cannotWrite(name, "a set of pictures replaces regular files only");
  }
  auto lock = interruption::hold();
  for (std::int64_t n = 1; n <= count; ++n) {
    std::string name = numberedPath(n);
    if (std::rename((folder_ + "/" + baseOf(name)).c_str(), name.c_str()) != 0) {
      cannotWrite(name, std::strerror(errno));
    }
  }
  removeNumberedFrom(count + 1);
  if (isRegularFile(out_)) unlink(out_.c_str());
  finishWithFolder();
  interruption::outputInPlace();
}

void PictureSet::putSingleInPlace(OutputFile& single) {
  auto lock = interruption::hold();
  single.putInPlace();
  removeNumberedFrom(1);
  finishWithFolder();
  interruption::outputInPlace();
}

// The earlier set ends at its first missing number.
void PictureSet::removeNumberedFrom(std::int64_t number) const {
  for (std::int64_t n = number;; ++n) {
    std::string name = numberedPath(n);
    if (name == out_ || !isRegularFile(name) || unlink(name.c_str()) != 0) return;
  }
}

void PictureSet::finishWithFolder() {
  interruption::removeTemporary(folder_);
  folder_.clear();
}

}  // namespace lptview
