// Runs the console operations named by its arguments, one per argument, on the frame:
//   text:ABC  int:N  real:X  endline  col1  bell  key  error:N  loop:N  busy
// Escapes in texts: \r \n \t \f \e \0 \xHH. Used by the end-to-end tests of the frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "host/posix_services.h"
#include "textio/console.h"
#include "textio/program.h"
#include "textio/run_errors.h"
#include "textio/start_up.h"

namespace {

std::vector<std::string> operations;

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'e':
        out.push_back('\x1b');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'x':
        out.push_back(
            static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
        i += 2;
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void describeKey(const textio::Text& key) {
  textio::printText("key");
  for (unsigned char c : key) textio::printInteger(static_cast<std::int16_t>(c));
  textio::endLine();
}

void body() {
  using namespace textio;
  for (const std::string& op : operations) {
    checkEvents();
    std::string_view name = op;
    std::string_view arg;
    if (auto colon = op.find(':'); colon != std::string::npos) {
      name = std::string_view(op).substr(0, colon);
      arg = std::string_view(op).substr(colon + 1);
    }
    if (name == "text") {
      printText(unescape(arg));
    } else if (name == "int") {
      printInteger(static_cast<std::int16_t>(std::atoi(std::string(arg).c_str())));
    } else if (name == "real") {
      printReal(std::strtof(std::string(arg).c_str(), nullptr));
    } else if (name == "endline") {
      endLine();
    } else if (name == "col1") {
      cursorToColumnOne();
    } else if (name == "bell") {
      soundBell();
    } else if (name == "key") {  // waits for one key and describes it
      Text key;
      while (key.empty()) {
        checkEvents();
        key = pollKey();
      }
      describeKey(key);
    } else if (name == "error") {
      raiseError(static_cast<unsigned>(std::atoi(std::string(arg).c_str())));
    } else if (name == "loop") {  // a status line rewritten N times
      long n = std::atol(std::string(arg).c_str());
      for (long i = 1; i <= n; ++i) {
        checkEvents();
        cursorToColumnOne();
        printText("Status ");
        printReal(static_cast<float>(i));
      }
    } else if (name == "busy") {  // runs until a break, once it told standard error
      std::fputs("busy\n", stderr);
      std::fflush(stderr);
      for (;;) checkEvents();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  operations.assign(argv + 1, argv + argc);
  // A misspelt operation would otherwise pass unnoticed in a test.
  for (const std::string& op : operations) {
    std::string name = op.substr(0, op.find(':'));
    static const char* known[] = {"text", "int", "real",  "endline", "col1",
                                  "bell", "key", "error", "loop",    "busy"};
    if (std::none_of(std::begin(known), std::end(known),
                     [&](const char* k) { return name == k; })) {
      std::fprintf(stderr, "frame_probe: unknown operation %s\n", op.c_str());
      return 2;
    }
  }
  // The operations are not a file name: the probe takes no command tail of its own.
  host::PosixServices posix = host::posixServices();
  return textio::runOnPosix(posix, "PROBE   ", "", body);
}
