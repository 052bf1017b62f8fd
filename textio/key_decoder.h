// Terminal key sequences to PC key codes: a key with a character gives its byte; function,
// cursor and editing keys and Alt+letter give 0 and the PC scan code. Every key is a key: ESC
// and another key is Alt with that key, and a sequence no PC key stands for gives 0 and the
// nearest scan code, or 0 and 0.
#pragma once

#include <string>
#include <vector>

namespace textio {

using Key = std::string;  // 1 byte, or 0 and a scan code

class KeyDecoder {
 public:
  // utf8: characters arrive in UTF-8 and are turned into their code page 437 bytes.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  // Feeds one byte from the terminal; finished keys are appended to keys.
  void feed(unsigned char byte, std::vector<Key>& keys);
  // No further byte came in time: a lone ESC is the ESC key, an unfinished sequence ends.
  void timeout(std::vector<Key>& keys);
  // Whether bytes wait for the rest of a sequence.
  bool pending() const { return state_ != State::ground; }
  void reset();
  // The last cursor position report that came in among the keys, once.
  bool takeCursorReport(int& row, int& column);

 private:
  enum class State { ground, escape, csi, ss3, linuxConsole, utf8 };

  void ground(unsigned char byte, std::vector<Key>& keys);
  void escape(unsigned char byte, std::vector<Key>& keys);
  void csi(unsigned char byte, std::vector<Key>& keys);
  void ss3(unsigned char byte, std::vector<Key>& keys);
  void linuxConsole(unsigned char byte, std::vector<Key>& keys);
  void utf8(unsigned char byte, std::vector<Key>& keys);
  void finishCsi(unsigned char final, std::vector<Key>& keys);

  bool utf8_;
  State state_ = State::ground;
  std::string params_;
  char32_t codePoint_ = 0;
  int continuation_ = 0;
  int reportRow_ = 0;
  int reportColumn_ = 0;
};

}  // namespace textio
