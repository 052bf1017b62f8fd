// A page of memory with an unreadable one after it, for code that reads a text in whole pieces
// where they lie in one page: a text placed at the page's end shows a read past it, which
// faults, and bytes placed after a text show one that takes them in.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace testing_support {

class GuardedPage {
 public:
  static constexpr std::size_t size = 4096;

  // The readable page is filled with fill.
  explicit GuardedPage(char fill = 0) {
    void* mapped =
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    bytes_ = static_cast<char*>(mapped);
    if (mprotect(bytes_ + size, size, PROT_NONE) != 0) {
      munmap(bytes_, 2 * size);
      throw std::system_error(errno, std::generic_category(), "mprotect");
    }
    std::memset(bytes_, fill, size);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  ~GuardedPage() { munmap(bytes_, 2 * size); }

  // Copies text so that gap bytes of the page follow it, and gives where it lies.
  char* place(std::string_view text, std::size_t gap) {
    if (text.size() + gap > size) throw std::length_error("text and gap exceed the page");
    char* at = bytes_ + size - gap - text.size();
    std::memcpy(at, text.data(), text.size());
    return at;
  }

 private:
  char* bytes_ = nullptr;
};

}  // namespace testing_support
