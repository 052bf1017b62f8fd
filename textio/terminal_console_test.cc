#include "textio/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "host/requests.h"

namespace textio {
namespace {

class KeyboardHook : public ::testing::Test {
 protected:
  void SetUp() override {
    host::takeRequests();
    host::pausedHint.store(false);
  }
  void TearDown() override {
    host::takeRequests();
    host::pausedHint.store(false);
  }
  TerminalKeyboard keyboard{true, 3};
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
  EXPECT_EQ(host::takeRequests(), host::pauseRequest);
  keyboard.received("\x03");  // a break only ends the pause
  EXPECT_EQ(host::takeRequests(), host::pauseRequest);
  keyboard.received("\x13");  // ignored
  EXPECT_EQ(host::takeRequests(), 0u);
  keyboard.received("\x1b[21~");
  EXPECT_EQ(host::takeRequests(), host::pauseRequest);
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
  TerminalKeyboard other(true, 0x18);
  other.received("\x03\x18");
  EXPECT_EQ(host::takeRequests(), host::breakRequest);
  EXPECT_EQ(other.takeKey(), "\x03");
}

// A pseudo-terminal in raw mode: what is written to master arrives as the terminal's input.
struct RawPty {
  int master = -1, slave = -1;
  RawPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
  }
  ~RawPty() {
    close(slave);
    close(master);
  }
};

TEST(CursorPositionReport, AnswerAmongTypedKeys) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  std::string typed = "ab\x1b[A\x1b[12;34Rc";
  ASSERT_EQ(write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int row = 0, column = 0;
  std::string typeAhead;
  EXPECT_TRUE(host::queryCursorPosition(pty.slave, pty.slave, std::chrono::milliseconds(500), row,
                                        column, typeAhead));
  EXPECT_EQ(row, 12);
  EXPECT_EQ(column, 34);
  EXPECT_EQ(typeAhead, "ab\x1b[Ac");
  char asked[16] = {};
  EXPECT_EQ(read(pty.master, asked, sizeof asked), 4);
  EXPECT_EQ(std::string(asked), "\x1b[6n");
}

TEST(CursorPositionReport, NoAnswerInTime) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_EQ(write(pty.master, "x", 1), 1);
  int row = 7, column = 7;
  std::string typeAhead;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(host::queryCursorPosition(pty.slave, pty.slave, std::chrono::milliseconds(100), row,
                                         column, typeAhead));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(row, 7);
  EXPECT_EQ(typeAhead, "x");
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
