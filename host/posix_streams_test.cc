#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/descriptor_writes.h"
#include "host/requests.h"
#include "host/streams.h"
#include "testing/fake_clock.h"

namespace host {
namespace {

using namespace std::chrono_literals;

struct FullPipe {
  int fd[2] = {-1, -1};
  FullPipe() {
    EXPECT_EQ(pipe2(fd, O_NONBLOCK), 0);
    char block[4096] = {};
    while (write(fd[1], block, sizeof block) > 0) {
    }
    // Blocking again, as a reader's pipe is: only the poll decides how long to wait.
    fcntl(fd[1], F_SETFL, 0);
  }
  ~FullPipe() {
    close(fd[0]);
    close(fd[1]);
  }
  void makeRoom() {
    char block[4096];
    EXPECT_GT(read(fd[0], block, sizeof block), 0);
  }
};

TEST(WriteWhileAllowed, OnceTheRunEndsEachDescriptorHasItsOwnWait) {
  testing_support::FakeClock clock;
  FullPipe stuck, slow;
  runEnding.store(true);
  // A reader that never takes more: given up after a second.
  EXPECT_FALSE(writeWhileAllowed(stuck.fd[1], "x", clock));
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(clock.elapsed(), 1s);
  // Another reader that takes more half a second later still gets its wait.
  clock.at(1500ms, [&] { slow.makeRoom(); });
  EXPECT_TRUE(writeWhileAllowed(slow.fd[1], "y", clock));
  EXPECT_EQ(clock.elapsed(), 1500ms);
  // The one given up on gets no second wait.
  EXPECT_FALSE(writeWhileAllowed(stuck.fd[1], "x", clock));
  EXPECT_EQ(clock.elapsed(), 1500ms);
  runEnding.store(false);
}

}  // namespace
}  // namespace host
