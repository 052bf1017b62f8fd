// lptview: draws the sheets an ESC/P printer would print from the bytes sent to it.

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lptview/escp_interpreter.h"
#include "lptview/output_file.h"
#include "lptview/page_layout.h"
#include "lptview/sheet_drawing.h"
#include "lptview/system_paper.h"

namespace {

// Goes to standard output for --help and to standard error when the command line is wrong. The
// defaults and ranges quoted here are set and checked separately in runViewer, so a change to
// either has to be made in both.
const char usage[] =
    "Usage: lptview [OPTIONS] SPOOL OUT\n"
    "Draws the sheets an ESC/P printer would print from the bytes in SPOOL (- for standard\n"
    "input): OUT.pdf, a PDF of all sheets, or OUT.png, one PNG picture per sheet (OUT-0001.png,\n"
    "... when there are several). OUT - is standard output.\n"
    "  --paper NAME   letter, a4 or legal pages (default: the system's paper, else letter)\n"
    "  --margin MM    the border a printer cannot print on, 0 to 50 (default 5)\n"
    "  --actual-size  the sheet at its own size, not scaled to fit the page\n"
    "  --format F     pdf or png, whatever OUT's name ends in (- is pdf)\n"
    "  --escp2        a 24-pin ESC/P2 printer: ESC A counts 1/60 inch, ESC 3 1/180\n"
    "  --dpi N        resolution of the pictures (default 150)\n"
    "  --threads N    threads drawing (default: one per processor)\n"
    "  --help         this text; --version: the name and version\n";

// Compares without regard to ASCII case by lowering the letters of s alone, so tail must already
// be lower case. "A.PNG" matches ".png": the four characters from index 1 are lowered one by one.
// A string shorter than tail is refused first, which keeps the index from wrapping below zero.
bool endsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// Adds the counts into one total and lists them in the map's key order. With A counted twice and B
// once, the line reads "3 escape sequences", then what, then "(A 2x, B 1x)". An empty map prints
// nothing.
void warn(const char* what, const std::map<std::string, std::int64_t>& counts) {
  if (counts.empty()) return;
  std::int64_t total = 0;
  std::string list;
  for (const auto& [name, count] : counts) {
    total += count;
    if (!list.empty()) list += ", ";
    list += name + " " + std::to_string(count) + "x";
  }
  std::fprintf(stderr, "lptview: warning: %lld escape sequence%s %s (%s)\n",
               static_cast<long long>(total), total == 1 ? "" : "s", what, list.c_str());
}

// Returns the exit status for a job that could not be done, 1, so that a caller can report and
// leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "lptview: %s\n", message.c_str());
  return 1;
}

// Status 2 sets a mistake on the command line apart from a job that failed, which gives 1.
int badUsage(const std::string& message) {
  std::fprintf(stderr, "lptview: %s\n", message.c_str());
  return 2;
}

// The whole text must be a number: end has moved off the start and stands on the terminating zero,
// so "5mm" and "" are refused. Both bounds are inclusive, and a NaN fails the comparisons. value
// is overwritten even when the result is false, so callers must leave on false.
bool number(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= low && value <= high;
}

// A line on a terminal that says how far a long job has come, rewritten in place.
class Progress {
 public:
  // Only in the terminal's foreground: run as a printer command, behind another program's
  // screen, it keeps quiet.
  explicit Progress(std::int64_t totalBytes)
      : shown_(isatty(2) == 1 && tcgetpgrp(2) == getpgrp()),
        total_(totalBytes),
        start_(Clock::now()),
        last_(start_) {}
  // Also runs when an exception leaves runViewer's try block, so the error message printed by the
  // handler starts on an empty line.
  ~Progress() { clear(); }

  void update(std::int64_t sheets, std::int64_t bytesRead) {
    if (!shown_) return;
    Clock::time_point now = Clock::now();
    // A short job says nothing; a long one at most a few times a second.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
      return;
    }
    // Moved only when a line is really written, so the 200 ms count from the last output and not
    // from the last call.
    last_ = now;
    char text[96];
    int n = std::snprintf(text, sizeof text, "\rlptview: %lld sheets drawn",
                          static_cast<long long>(sheets));
    // The percentage needs a known size, and the first part must have fitted in text, or the
    // offset n would point past the buffer. With 300 of 400 bytes read it adds ", 75% read"; the
    // cap at 100 covers a file that grows while it is read.
    if (total_ > 0 && n > 0 && n < static_cast<int>(sizeof text)) {
      std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %d%% read",
                    static_cast<int>(std::min<std::int64_t>(100, bytesRead * 100 / total_)));
    }
    std::string line = text;
    // The line is padded to the widest one written so far, so a shorter text leaves no tail of an
    // earlier one on the terminal.
    width_ = std::max(width_, line.size());
    line.resize(width_, ' ');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  void clear() {
    if (width_ == 0) return;
    // width_ counts the leading carriage return, which takes no column, hence the minus one: for
    // "\rlptview: 7 sheets drawn" it is 24, and 23 spaces blank the line. The width then goes back
    // to zero, so a second call prints nothing.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_ - 1), "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  std::int64_t total_;
  Clock::time_point start_;
  Clock::time_point last_;
  std::size_t width_ = 0;
};

}  // namespace

namespace {

int runViewer(int argc, char** argv) {
  lptview::PrinterOptions options;
  double dotsPerInch = 150;
  // hardware_concurrency may return 0 when the number is not known; that becomes 1, and large
  // machines are held to 64, the same limit as --threads.
  int threads = static_cast<int>(std::min(64u, std::max(1u, std::thread::hardware_concurrency())));
  std::string paperName;
  std::string format;
  double marginMillimetres = 5;
  bool actualSize = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but stands last fails its own test and falls through to the
    // unknown option branch.
    bool hasValue = i + 1 < argc;
    if (arg == "--a4") {
      paperName = "a4";
    } else if (arg == "--paper" && hasValue) {
      paperName = argv[++i];
      if (!lptview::paperNamed(paperName)) {
        return badUsage("--paper takes letter, a4 or legal, not " + paperName);
      }
    } else if (arg == "--margin" && hasValue) {
      if (!number(argv[++i], 0, 50, marginMillimetres)) {
        return badUsage("--margin takes millimetres from 0 to 50");
      }
    } else if (arg == "--actual-size") {
      actualSize = true;
    } else if (arg == "--format" && hasValue) {
      format = argv[++i];
      if (format != "pdf" && format != "png") return badUsage("--format takes pdf or png");
    } else if (arg == "--escp2") {
      options.escp2 = true;
    } else if (arg == "--dpi" && hasValue) {
      if (!number(argv[++i], 10, 1200, dotsPerInch)) {
        return badUsage("--dpi takes a number from 10 to 1200");
      }
    } else if (arg == "--threads" && hasValue) {
      double n = 0;
      // The range is checked first, so the cast to int cannot overflow; the comparison then
      // refuses fractions such as 2.5.
      if (!number(argv[++i], 1, 64, n) || n != static_cast<int>(n)) {
        return badUsage("--threads takes a number from 1 to 64");
      }
      threads = static_cast<int>(n);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs("lptview " QP_VERSION "\n", stdout);
      // A lone "-" is one character long and so passes on as a name, for standard input or output.
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "lptview: unknown option %s\n%s", arg.c_str(), usage);
      return 2;
    } else {
      names.push_back(arg);
    }
  }
  if (names.size() != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string& spool = names[0];
  const std::string& out = names[1];
  // An explicit --format wins over the name's ending; without one, an unrecognised ending is an
  // error and not a guess.
  if (format.empty()) {
    if (endsWith(out, ".png")) {
      format = "png";
    } else if (endsWith(out, ".pdf") || out == "-") {
      format = "pdf";
    } else {
      return badUsage(out + ": the output must end in .pdf or .png, or take --format");
    }
  }
  bool png = format == "png";
  if (out == "-" && isatty(1) == 1) {
    return badUsage("will not write a " + format + " to a terminal: name a file or redirect");
  }

  if (paperName.empty()) {
    paperName = lptview::systemPaperName();
    // The system may name a paper this program does not know, and then letter is used. Either way
    // paperName is known from here on, which the dereference below relies on.
    if (!lptview::paperNamed(paperName)) paperName = "letter";
  }
  lptview::PageSetup setup;
  setup.sheet = options.paper;
  setup.page = *lptview::paperNamed(paperName);

  int fd = spool == "-" ? 0 : open(spool.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + spool + ": " + std::strerror(errno));
  struct stat info {};
  // Zero stands for an unknown size, as with a pipe, and makes Progress leave out the percentage.
  std::int64_t totalBytes = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;

  try {
    lptview::LayoutRequest request;
    request.sheet = setup.sheet;
    request.page = setup.page;
    // Millimetres to points, at 25.4 mm and 72 points to the inch: the default 5 mm gives about
    // 14.17.
    request.marginPoints = marginMillimetres / 25.4 * 72;
    request.headroomPoints = lptview::glyphHeadroomPoints();
    request.actualSize = actualSize;
    // The layout is worked out before an output is opened, so a failure here leaves an existing
    // output untouched.
    setup.layout = lptview::layOut(request);

    // Locals are destroyed in reverse order, so the PDF writer goes before the OutputFile it was
    // given, also when an exception is thrown.
    std::unique_ptr<lptview::OutputFile> file;
    std::unique_ptr<lptview::PdfWriter> pdf;
    std::unique_ptr<lptview::PngWriter> pictures;
    lptview::SheetSink* sink = nullptr;
    if (png) {
      pictures = std::make_unique<lptview::PngWriter>(out, setup, dotsPerInch, threads);
      sink = pictures.get();
    } else {
      file = std::make_unique<lptview::OutputFile>(out);
      pdf = std::make_unique<lptview::PdfWriter>(*file, setup, spool, threads);
      sink = pdf.get();
    }
    // Exactly one of the two writers exists, so a null pdf means that pictures is set.
    auto drawn = [&] { return pdf ? pdf->sheetsDrawn() : pictures->sheetsDrawn(); };
    Progress progress(totalBytes);
    lptview::EscpInterpreter printer(options, *sink);
    std::vector<std::uint8_t> block(1 << 20);
    std::int64_t bytesRead = 0;
    for (;;) {
      ssize_t got = read(fd, block.data(), block.size());
      if (got < 0) {
        // A signal interrupted the read before data arrived; nothing is lost by asking again.
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot read " + spool + ": " + std::strerror(errno));
      }
      if (got == 0) break;
      bytesRead += got;
      printer.feed(block.data(), static_cast<std::size_t>(got));
      progress.update(drawn(), bytesRead);
    }
    // The order matters: the interpreter ends its input first, then the writer it draws into
    // finishes, and the file is put in place last. If an earlier step throws, commit is skipped
    // and the old output stays.
    printer.finish();
    if (pdf) pdf->finish();
    if (pictures) pictures->finish();
    if (file) file->commit();
    // Cleared before the warnings, which go to the same terminal. They do not change the exit
    // status, which remains 0.
    progress.clear();
    if (!printer.cutShort().empty()) {
      std::fprintf(stderr, "lptview: warning: the stream is cut short: %s\n",
                   printer.cutShort().c_str());
    }
    warn("not drawn", printer.undrawnSequences());
    warn("unknown, skipped", printer.unknownSequences());
  } catch (const std::exception& e) {
    // Descriptor 0 was not opened here, so it is left open.
    if (fd != 0) close(fd);
    return fail(e.what());
  }
  if (fd != 0) close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // All drawing happens inside this call, so its writers and their cairo objects are destroyed
  // before the caches below are released.
  int status = runViewer(argc, argv);
  // cairo and fontconfig keep fonts for the life of the process; give them back so that a
  // leak checker sees only what this program lost.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
