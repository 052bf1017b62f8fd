/*
 * Runs BackgroundWriter against a temporary file, whose contents must equal what was handed over,
 * and against a full device, where the first errno must stick.
 */
#include "host/background_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace host {
namespace {

// Reading to the end leaves the file offset there, so a later write through the same descriptor
// appends.
std::string contents(int fd) {
  std::string bytes;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

TEST(BackgroundWriter, BlocksArriveWholeAndInOrderAndDrainWaitsForThem) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  int fd = fileno(file);
  BackgroundWriter writer(fd);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    // Lengths stay within 1 to 69791 and wrap (i = 70 gives 69791, i = 71 gives 788), so blocks
    // are gathered from unequal pieces.
    std::string block(static_cast<std::size_t>(1 + i * 997 % 70000),
                      static_cast<char>('a' + i % 26));
    expected += block;
    ASSERT_EQ(writer.write(block), 0);
  }
  ASSERT_EQ(writer.drain(), 0);
  EXPECT_EQ(contents(fd), expected);
  EXPECT_EQ(writer.written(), expected.size());
  // Finished, it starts again for more.
  ASSERT_EQ(writer.finish(), 0);
  ASSERT_EQ(writer.write("tail"), 0);
  ASSERT_EQ(writer.finish(), 0);
  EXPECT_EQ(contents(fd), expected + "tail");
  fclose(file);
}

TEST(BackgroundWriter, TheFirstFailureIsToldAndNothingAfterItIsWritten) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  BackgroundWriter writer(full);
  int told = 0;
  // At most 10000 bytes are gathered here, far below a block of 262144, so write still gives 0 and
  // drain meets the error.
  for (int i = 0; i < 100 && told == 0; ++i) told = writer.write(std::string(100, 'x'));
  if (told == 0) told = writer.drain();
  EXPECT_EQ(told, ENOSPC);
  EXPECT_EQ(writer.write("more"), ENOSPC);
  EXPECT_EQ(writer.finish(), ENOSPC);
  EXPECT_EQ(writer.written(), 0u);
  close(full);
}

}  // namespace
}  // namespace host
