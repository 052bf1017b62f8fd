#include "textio/terminal_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/requests.h"
#include "testing/fake_clock.h"

namespace textio {
namespace {

class KeyboardHook : public ::testing::Test {
 protected:
  void SetUp() override {
    host::resetRequests();
    host::pausedHint.store(false);
  }
  void TearDown() override {
    host::resetRequests();
    host::pausedHint.store(false);
  }
  testing_support::FakeClock clock;
  TerminalKeyboard keyboard{true, {3, -1}, clock};
};

TEST_F(KeyboardHook, BreakPauseAndEchoKeysNeverReachPollKey) {
  keyboard.received("a\x03");
  EXPECT_EQ(host::takeRequests(), host::breakRequest);
  keyboard.received("\x13");
  EXPECT_EQ(host::takeRequests(), host::pauseRequest);
  keyboard.received("\x10");
  EXPECT_EQ(host::takeRequests(), host::echoRequest);
  EXPECT_EQ(keyboard.takeKey(), "a");
  EXPECT_EQ(keyboard.takeKey(), "");
}

TEST_F(KeyboardHook, WhilePausedAnyKeyEndsThePause) {
  host::pausedHint.store(true);
  keyboard.received("x");
  EXPECT_EQ(host::takeRequests(), host::resumeRequest);
  keyboard.received("\x03");  // a break only ends the pause
  EXPECT_EQ(host::takeRequests(), host::resumeRequest);
  keyboard.received("\x13");  // ignored
  EXPECT_EQ(host::takeRequests(), 0u);
  keyboard.received("\x1b[21~");
  EXPECT_EQ(host::takeRequests(), host::resumeRequest);
  host::pausedHint.store(false);
  EXPECT_EQ(keyboard.takeKey(), "");  // the keys that ended the pause are gone
}

TEST_F(KeyboardHook, LoneEscapeAfterTheWaitAndTypeAheadDiscard) {
  EXPECT_TRUE(keyboard.received("\x1b"));  // waits for more
  EXPECT_EQ(keyboard.takeKey(), "");
  keyboard.sequenceTimedOut();
  EXPECT_EQ(keyboard.takeKey(), "\x1b");
  keyboard.received("abc");
  keyboard.discardTypeAhead();
  EXPECT_EQ(keyboard.takeKey(), "");
}

TEST_F(KeyboardHook, AnotherInterruptCharacter) {
  TerminalKeyboard other(true, {0x18, -1}, clock);
  other.received("\x03\x18");
  EXPECT_EQ(host::takeRequests(), host::breakRequest);
  EXPECT_EQ(other.takeKey(), "\x03");
}

TEST(TerminalScreen, ManyScrolledLinesForceAFrame) {
  // Writes to a pipe so the frames can be looked at.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TerminalScreen screen(5, 20, 5, 1, true, fds[1]);
    for (int i = 0; i < 1023; ++i) screen.putByte('\r');
    EXPECT_EQ(screen.model().scrolledOut().size(), 1023u);
    screen.putByte('\r');  // the 1024th forces the frame out
    EXPECT_EQ(screen.model().scrolledOut().size(), 0u);
  }
  close(fds[1]);
  char buffer[4096];
  EXPECT_GT(read(fds[0], buffer, sizeof buffer), 1024);
  close(fds[0]);
}

}  // namespace
}  // namespace textio
