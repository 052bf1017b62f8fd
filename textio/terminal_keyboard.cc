#include "textio/terminal_keyboard.h"

#include <algorithm>
#include <utility>

#include "host/requests.h"

namespace textio {

using namespace std::chrono_literals;

TerminalKeyboard::TerminalKeyboard(bool utf8, host::ControlCharacters characters,
                                   host::Clock& clock, host::ConsoleTerminal* terminal,
                                   bool readsOwnKeys)
    : decoder_(utf8), characters_(characters), clock_(clock), terminal_(terminal) {
  if (terminal != nullptr && readsOwnKeys) ownKeys_ = terminal->openKeys();
}

TerminalKeyboard::~TerminalKeyboard() = default;

// The keyboard hook: the break, pause and echo keys never reach pollKey, and while paused
// any key only ends the pause. The suspend key stops the job, as it does in the terminal's
// own modes.
void TerminalKeyboard::hook(const Key& key) {
  ++keyEvents_;
  bool paused = host::pausedHint.load(std::memory_order_relaxed);
  if (key.size() == 1) {
    unsigned char byte = static_cast<unsigned char>(key[0]);
    if (byte == characters_.interrupt) {
      ++breakKeys_;
      host::noteRequest(paused ? host::resumeRequest : host::breakRequest);
      return;
    }
    if (byte == characters_.suspend) {
      if (terminal_ != nullptr) terminal_->suspend();
      return;
    }
    if (byte == 0x13) {  // Ctrl+S
      if (!paused) host::noteRequest(host::pauseRequest);
      return;
    }
    if (byte == 0x10) {  // Ctrl+P
      host::noteRequest(host::echoRequest);
      return;
    }
  }
  if (paused) {
    host::noteRequest(host::resumeRequest);
    return;
  }
  constexpr std::size_t typeAheadLimit = 4096;
  if (queue_.size() < typeAheadLimit) queue_.push_back(key);
}

bool TerminalKeyboard::received(std::string_view bytes) {
  std::vector<Key> keys;
  std::lock_guard lock(mutex_);
  for (char c : bytes) decoder_.feed(static_cast<unsigned char>(c), keys);
  for (const Key& key : keys) hook(key);
  arrived_.notify_all();  // keys, or a cursor report
  return decoder_.pending();
}

bool TerminalKeyboard::askCursor(int& row, int& column) {
  std::unique_lock lock(mutex_);
  int stale = 0;
  decoder_.takeCursorReport(stale, stale);
  lock.unlock();
  if (terminal_ != nullptr) terminal_->writeNow("\x1b[6n", clock_);
  lock.lock();
  return clock_.waitFor(200ms, [&](host::Clock::Duration limit) {
    if (decoder_.takeCursorReport(row, column)) return true;
    arrived_.wait_for(lock, limit);
    return decoder_.takeCursorReport(row, column);
  });
}

void TerminalKeyboard::sequenceTimedOut() {
  std::vector<Key> keys;
  std::lock_guard lock(mutex_);
  decoder_.timeout(keys);
  for (const Key& key : keys) hook(key);
  if (!keys.empty()) arrived_.notify_all();
}

void TerminalKeyboard::hungUp() {
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  arrived_.notify_all();
  host::noteRequest(host::terminateRequest);
}

void TerminalKeyboard::awaitForeground() {
  if (terminal_ != nullptr && !terminal_->rawModeActive() && terminal_->inBackground()) {
    terminal_->stopForInput();
  }
}

std::string TerminalKeyboard::takeKey() {
  if (ownKeys_ && !readerFeeds_) return takeKeyWhileAsked();
  std::unique_lock lock(mutex_);
  if (queue_.empty()) {
    awaitForeground();
    // A polling loop must not spin: wait a little for a key, or for a break to be noted.
    unsigned long before = keyEvents_;
    auto arrived = [&] { return !queue_.empty() || keyEvents_ != before; };
    clock_.waitFor(
        5ms, [&](host::Clock::Duration limit) { return arrived_.wait_for(lock, limit, arrived); });
    if (queue_.empty()) return {};
  }
  Key key = std::move(queue_.front());
  queue_.pop_front();
  return key;
}

// Standard output is not the terminal: its keys are read here, on the program's own thread,
// only while it polls for one; the terminal is raw from the first poll to the key.
std::string TerminalKeyboard::takeKeyWhileAsked() {
  if (gone_) return {};
  auto now = clock_.now();
  if (queue_.empty()) {
    // In the background, or stopped meanwhile: the modes are taken once in the foreground.
    if (!terminal_->rawModeActive() && !terminal_->enterRawMode()) {
      awaitForeground();
      host::waitForRequestFor(clock_, 5ms);
      return {};
    }
    int wait = 5;
    if (decoder_.pending()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sequenceDeadline_ - now);
      wait = std::clamp(static_cast<int>(left.count()) + 1, 0, wait);
    }
    char buffer[256];
    std::size_t got = 0;
    if (ownKeys_->read(buffer, sizeof buffer, got, std::chrono::milliseconds(wait)) !=
        host::IoStatus::ok) {
      hungUp();
    } else if (got > 0) {
      if (received({buffer, got})) sequenceDeadline_ = clock_.now() + 50ms;
    } else if (decoder_.pending() && clock_.now() >= sequenceDeadline_) {
      sequenceTimedOut();
    }
  }
  if (queue_.empty()) return {};
  Key key = std::move(queue_.front());
  queue_.pop_front();
  terminal_->restoreModes();
  return key;
}

void TerminalKeyboard::discardTypeAhead() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

// The pause, echo and suspend keys are taken as at any time and end no wait; the break key
// does.
bool TerminalKeyboard::waitForKey() {
  std::unique_lock lock(mutex_);
  unsigned long breaks = breakKeys_;
  while (queue_.empty() && breakKeys_ == breaks && !gone_) {
    if (host::pendingRequests.load(std::memory_order_acquire) & host::terminateRequest) {
      return false;
    }
    awaitForeground();
    arrived_.wait_for(lock, 50ms);
  }
  queue_.clear();
  return !gone_;
}

host::IoStatus TerminalKeyboard::readKeyBytes(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty() && got < size) {
      Key& key = queue_.front();
      std::size_t n = std::min(key.size(), size - got);
      std::copy_n(key.data(), n, buffer + got);
      got += n;
      if (n == key.size()) {
        queue_.pop_front();
      } else {
        key.erase(0, n);
      }
    }
    if (got > 0) return host::IoStatus::ok;
    if (gone_) return host::IoStatus::endOfData;
    if (host::pendingRequests.load(std::memory_order_acquire) != 0) {
      return host::IoStatus::interrupted;
    }
    awaitForeground();
    arrived_.wait_for(lock, 20ms);
  }
}

void TerminalKeyboard::restore() {
  if (onRestore_) onRestore_();
}

}  // namespace textio
