// Every message a run can end with is explained in both manual pages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "textio/run_errors.h"

namespace {

// The manual page as a reader sees its words: troff escapes for dashes and quotes undone, and
// lines joined so that a message broken across source lines still matches.
std::string manualText(const std::string& name) {
  std::ifstream in(std::string(QP_MANUAL_DIR) + "/" + name);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string text;
  std::string s = raw.str();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
    } else if (s.compare(i, 4, "\\(dq") == 0) {
      text += '"';
      i += 3;
    } else if (s[i] == '\n') {
      text += ' ';
    } else {
      text += s[i];
    }
  }
  return text;
}

std::vector<std::string> everyMessage() {
  std::vector<std::string> messages;
  for (unsigned n = 1; n < 256; ++n) {
    std::string_view text = textio::errorMessage(n);
    if (text != "Unprintable error") messages.emplace_back(text);
  }
  messages.emplace_back("Unprintable error");
  messages.emplace_back(textio::messageText(textio::breakId));
  messages.emplace_back(textio::messageText(textio::hitAnyKeyId));
  return messages;
}

TEST(ManualPages, ListEveryRunTimeMessage) {
  for (const char* page : {"quadrix.1", "pagora.1"}) {
    std::string text = manualText(page);
    ASSERT_FALSE(text.empty()) << page;
    for (const std::string& message : everyMessage()) {
      EXPECT_NE(text.find(message), std::string::npos) << page << " lacks \"" << message << "\"";
    }
  }
}

}  // namespace
