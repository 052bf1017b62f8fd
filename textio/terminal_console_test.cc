#include "textio/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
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
  testing_support::FakeClock clock;
  EXPECT_FALSE(host::queryCursorPosition(pty.slave, pty.slave, std::chrono::milliseconds(100), row,
                                         column, typeAhead, clock));
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(100));
  EXPECT_EQ(row, 7);
  EXPECT_EQ(typeAhead, "x");
}

std::string numbered(int from, int count) {
  std::string bytes;
  for (int i = from; i < from + count; ++i) bytes += std::to_string(i) + ' ';
  return bytes;
}

TEST(TerminalWriter, EverythingArrivesInOrderThroughASlowReader) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  // Far more than the terminal holds, in pieces of many sizes, one past the queue's limit.
  std::vector<std::string> pieces;
  std::string sent;
  for (int i = 0; i < 300; ++i) pieces.push_back(numbered(i * 1000, 1 + (i * 37) % 1000));
  pieces.push_back(numbered(1000000, 120000));
  for (const std::string& piece : pieces) sent += piece;
  std::string got;
  std::thread reader([&] {
    char buffer[1000];
    while (got.size() < sent.size()) {
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;  // nothing more comes
      usleep(100);
      ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n <= 0) return;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  host::TerminalWriter writer;
  writer.start(pty.slave);
  for (const std::string& piece : pieces) writer.write(piece);
  writer.drain();
  writer.stop();
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(TerminalWriter, AnEndingRunGivesUpATerminalThatTakesNothing) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  testing_support::FakeClock clock;
  host::TerminalWriter writer;
  writer.start(pty.slave, clock);
  // Nobody reads the terminal: what it holds fills, the rest waits in the queue.
  std::string bytes(200000, 'x');
  writer.write(bytes);
  // The fake second passes at once: let the writer's thread reach the terminal first.
  pollfd arrived{pty.master, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 60000), 1);
  host::runEnding.store(true);
  writer.drain();  // gives up after a second without progress
  auto gaveUpAt = clock.elapsed();
  EXPECT_GE(gaveUpAt, std::chrono::seconds(1));
  writer.write("more");
  writer.drain();  // no second wait
  EXPECT_EQ(clock.elapsed(), gaveUpAt);
  writer.stop();
  host::runEnding.store(false);
  int flags = fcntl(pty.master, F_GETFL);
  fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  std::size_t held = 0;
  char buffer[4096];
  for (ssize_t n; (n = read(pty.master, buffer, sizeof buffer)) > 0;) {
    held += static_cast<std::size_t>(n);
  }
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, bytes.size());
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
