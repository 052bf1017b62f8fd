#include "textio/terminal_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/requests.h"
#include "testing/fake_clock.h"
#include "testing/fake_host.h"
#include "testing/fake_terminal.h"
#include "textio/console.h"

namespace textio {
namespace {

// Requests and the pause flag are globals in host, so both are cleared before and after each test;
// a leftover one would change the exact values the next test compares.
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
  // Taking the requests also empties them, so each check sees just the bytes received since the
  // last one.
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
  // These five bytes decode to one key, which ends the pause like a plain character.
  keyboard.received("\x1b[21~");
  EXPECT_EQ(host::takeRequests(), host::resumeRequest);
  host::pausedHint.store(false);
  EXPECT_EQ(keyboard.takeKey(), "");  // the keys that ended the pause are gone
}

TEST_F(KeyboardHook, LoneEscapeAfterTheWaitAndTypeAheadDiscard) {
  EXPECT_TRUE(keyboard.received("\x1b"));  // waits for more
  EXPECT_EQ(keyboard.takeKey(), "");
  // The test calls the timeout itself instead of waiting; it settles the held ESC as a key of its
  // own.
  keyboard.sequenceTimedOut();
  EXPECT_EQ(keyboard.takeKey(), "\x1b");
  keyboard.received("abc");
  keyboard.discardTypeAhead();
  EXPECT_EQ(keyboard.takeKey(), "");
}

// A key's bytes may come in several reads; only the sequence wait running out (timedOut)
// ends an unfinished one.
TEST_F(KeyboardHook, AKeySplitAcrossReadsIsStillOneKey) {
  const char* const timedOut = nullptr;
  struct Case {
    std::vector<const char*> reads;
    std::vector<std::string> keys;
  } cases[] = {
      {{"\x1b[2", "5~"}, {std::string("\0\x56", 2)}},
      {{"\x1b", "[", "2", "9~"}, {std::string("\0\x59", 2)}},
      {{"\x1b", "O", "M"}, {"\r"}},
      {{"\x1b", "\r"}, {"\r"}},
      {{"\x1b", "\x1b"}, {"\x1b"}},
      {{"\x1b", timedOut, "[A"}, {"\x1b", "[", "A"}},
  };
  for (const Case& c : cases) {
    for (const char* read : c.reads) {
      if (read == timedOut) {
        keyboard.sequenceTimedOut();
      } else {
        keyboard.received(read);
      }
    }
    std::vector<std::string> keys;
    for (std::string key; !(key = keyboard.takeKey()).empty();) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.reads);
  }
}

// With 18h as the interrupt character, 03h is an ordinary key and goes to the queue.
TEST_F(KeyboardHook, AnotherInterruptCharacter) {
  TerminalKeyboard other(true, {0x18, -1}, clock);
  other.received("\x03\x18");
  EXPECT_EQ(host::takeRequests(), host::breakRequest);
  EXPECT_EQ(other.takeKey(), "\x03");
}

TEST(TerminalScreen, ManyScrolledLinesForceAFrame) {
  testing_support::FakeTerminal terminal;
  {
    TerminalScreen screen(5, 20, 5, 1, true, terminal);
    // The cursor starts on row 5 of 5, so each CR scrolls one line out; 1023 of them stay one
    // short of the batch and nothing is drawn.
    for (int i = 0; i < 1023; ++i) screen.putByte('\r');
    EXPECT_EQ(screen.model().scrolledOut().size(), 1023u);
    EXPECT_EQ(terminal.shown, "");
    screen.putByte('\r');  // the 1024th forces the frame out
    EXPECT_EQ(screen.model().scrolledOut().size(), 0u);
  }
  EXPECT_GT(terminal.shown.size(), 1024u);
}

// The console's screen and keyboard started on a terminal in memory.
class TerminalStart : public ::testing::Test {
 protected:
  void SetUp() override { host::resetRequests(); }
  void TearDown() override { host::resetRequests(); }

  void start() {
    services.clock = &clock;
    console.start(services, files);
  }

  testing_support::FakeClock clock;
  testing_support::FakeTerminal terminal;
  testing_support::FakeFileSystem diskFiles;
  host::FileSystem* files = &diskFiles;
  ConsoleServices services;
  // Declared last, so it is destroyed first, while the terminal it refers to still exists.
  TerminalConsole console{terminal};
};

TEST_F(TerminalStart, BothHandlesTakeTheTerminalForTheWholeRun) {
  terminal.cursorRow = 7;
  terminal.cursorColumn = 3;
  terminal.typedBeforeTheAnswer = "ab";
  start();
  ASSERT_NE(services.screen, nullptr);
  ASSERT_NE(services.keyboard, nullptr);
  EXPECT_TRUE(terminal.rawMode);
  // Start writes nothing but the cursor position request. The answer comes in on the same stream
  // as the keys, so "ab" arrives ahead of it and must be kept.
  EXPECT_EQ(terminal.shown, "\x1b[6n");
  EXPECT_EQ(services.screen->cursorColumn(), 3);
  EXPECT_NE(terminal.reader, nullptr);
  EXPECT_TRUE(terminal.readerReadsKeys);
  EXPECT_EQ(services.keyboard->takeKey(), "a");  // typed before the start, kept
  EXPECT_EQ(services.keyboard->takeKey(), "b");
  // Keys come from the reader thread; standard input as a device is the keyboard's.
  terminal.reader->received("k");
  host::OpenedFile device;
  ASSERT_EQ(files->openStandardInput(device), host::OpenStatus::ok);
  EXPECT_EQ(terminal.keyHandles, 1);
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(files->read(device.handle, &byte, 1, got), host::IoStatus::ok);
  EXPECT_EQ(std::string(&byte, got), "k");
  files->close(device.handle);
  EXPECT_EQ(terminal.keyHandles, 0);
  // Restoring the screen alone also ends the reader and raw mode.
  services.screen->restore();
  EXPECT_FALSE(terminal.rawMode);
  EXPECT_EQ(terminal.reader, nullptr);
  EXPECT_FALSE(terminal.screenOpen);
}

TEST_F(TerminalStart, KeysAloneAreReadOnlyWhileAskedForAndInRawModeOnlyThen) {
  terminal.screen = false;
  start();
  EXPECT_EQ(services.screen, nullptr);
  ASSERT_NE(services.keyboard, nullptr);
  EXPECT_FALSE(terminal.rawMode);
  EXPECT_EQ(terminal.reader, nullptr);
  EXPECT_EQ(services.keyboard->takeKey(), "");
  EXPECT_TRUE(terminal.rawMode);  // raw from the first poll to the key
  terminal.typed = "x";
  EXPECT_EQ(services.keyboard->takeKey(), "x");
  EXPECT_FALSE(terminal.rawMode);
  EXPECT_EQ(terminal.rawModeEntries, 1);
  terminal.gone = true;
  EXPECT_EQ(services.keyboard->takeKey(), "");
  EXPECT_NE(host::takeRequests() & host::terminateRequest, 0u);
}

// With standard output elsewhere (pagora KYBD: > out), standard input as a device is still
// the keys' bytes: read raw by the reader thread from its open to its close, Enter as CR.
TEST_F(TerminalStart, KeysAloneAreReadByTheReaderWhileOpenAsADevice) {
  terminal.screen = false;
  start();
  EXPECT_EQ(terminal.reader, nullptr);
  host::OpenedFile device;
  ASSERT_EQ(files->openStandardInput(device), host::OpenStatus::ok);
  ASSERT_NE(terminal.reader, nullptr);
  EXPECT_TRUE(terminal.readerReadsKeys);
  terminal.reader->received("ab\r\x1b[A\x13");
  EXPECT_EQ(host::takeRequests(), host::pauseRequest);  // taken as at any time
  char bytes[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(files->read(device.handle, bytes, sizeof bytes, got), host::IoStatus::ok);
  EXPECT_EQ(std::string(bytes, got), std::string("ab\r\0\x48", 5));
  files->close(device.handle);
  EXPECT_EQ(terminal.reader, nullptr);
  EXPECT_FALSE(terminal.rawMode);
  // The prompt reads its key on the program's thread again.
  terminal.typed = "x";
  EXPECT_EQ(services.keyboard->takeKey(), "x");
}

TEST_F(TerminalStart, AResizedTerminalGivesTheScreenItsSize) {
  terminal.keys = false;
  start();
  ASSERT_NE(services.screen, nullptr);
  EXPECT_EQ(services.keyboard, nullptr);
  EXPECT_EQ(services.screen->width(), 80);
  terminal.size = {30, 100};
  terminal.resized = true;
  services.screen->refresh();
  EXPECT_EQ(services.screen->width(), 100);
  terminal.size = {40, 300};  // the layer's columns are 8-bit
  terminal.resized = true;
  services.screen->refresh();
  EXPECT_EQ(services.screen->width(), 255);
}

// A key waited for in the background stops the job, as a read of the terminal would, until
// it is back in the foreground.
TEST(TerminalJobControl, AKeyNeededInTheBackgroundStopsTheJob) {
  for (bool screen : {true, false}) {
    SCOPED_TRACE(screen ? "screen and keys" : "keys alone");
    testing_support::FakeClock clock;
    testing_support::FakeTerminal terminal;
    terminal.screen = screen;
    terminal.background = true;
    terminal.rawModeAllowed = false;  // the modes are not taken from the background
    ConsoleServices services;
    services.clock = &clock;
    host::FileSystem* files = nullptr;
    TerminalConsole console{terminal};
    console.start(services, files);
    EXPECT_EQ(services.keyboard->takeKey(), "");
    EXPECT_EQ(services.keyboard->takeKey(), "");
    EXPECT_EQ(terminal.inputStops, 2);
    // Brought to the foreground: the key is read.
    terminal.background = false;
    terminal.rawModeAllowed = true;
    terminal.typed = "k";
    if (screen) {
      terminal.rawMode = true;  // the reader took the modes
      terminal.reader->received("k");
    }
    EXPECT_EQ(services.keyboard->takeKey(), "k");
    EXPECT_EQ(terminal.inputStops, 2);
    console.stop();
  }
}

// The screen across job control: it is drawn whole when the run comes back to the foreground,
// and only then; after a suspend nothing reaches the terminal from the background, where a run
// with the keys too stops again at once.
TEST(TerminalJobControl, TheScreenIsDrawnWholeOnlyBackInTheForeground) {
  struct Case {
    const char* name;
    bool keys;
    bool suspended;  // else started in the background and never suspended
    bool continuedToForeground;
    int modeStops;
  } cases[] = {
      {"suspended, bg, fg", true, true, true, 1},
      {"screen alone: suspended, bg, fg while running", false, true, false, 0},
      {"started in the background", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeClock clock;
    testing_support::FakeTerminal terminal;
    terminal.keys = c.keys;
    terminal.background = !c.suspended;
    ConsoleServices services;
    services.clock = &clock;
    host::FileSystem* files = nullptr;
    TerminalConsole console{terminal};
    console.start(services, files);
    services.screen->putText("first");
    services.screen->refresh();
    EXPECT_NE(terminal.shown.find("first"), std::string::npos);
    if (c.suspended) {
      terminal.held = terminal.background = true;
    }
    terminal.continued = true;  // bg, or a continue after a stop by tostop
    terminal.shown.clear();
    services.screen->putText(" second");
    services.screen->refresh();
    EXPECT_EQ(terminal.modeStops, c.modeStops);
    if (c.suspended) {
      EXPECT_EQ(terminal.shown, "");
    } else {
      EXPECT_EQ(terminal.shown.find("first"), std::string::npos);  // not drawn whole
      EXPECT_NE(terminal.shown.find("second"), std::string::npos);
    }
    terminal.shown.clear();
    terminal.background = false;
    terminal.continued = c.continuedToForeground;
    services.screen->refresh();
    EXPECT_NE(terminal.shown.find("first second"), std::string::npos);
    EXPECT_FALSE(terminal.held);
    terminal.shown.clear();
    services.screen->refresh();
    EXPECT_EQ(terminal.shown, "");  // nothing changed since
    services.screen->restore();
  }
}

}  // namespace
}  // namespace textio
