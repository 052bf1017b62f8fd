/*
 * Runs one job from spool to output: runViewer() settles the format, opens the input and calls
 * draw(), which reads blocks into an EscpInterpreter whose sheets go to the PDF or PNG writer held
 * by Drawing. Bad usage is reported before the input is opened, and exceptions from the drawing
 * end as a message and status 1. Warnings about the stream come last, once the output is finished
 * and the progress line cleared.
 */
#include "lptview/viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lptview/interruption.h"
#include "lptview/output_file.h"
#include "lptview/pdf_writer.h"
#include "lptview/png_writer.h"
#include "lptview/progress.h"
#include "lptview/system_paper.h"

namespace lptview {

namespace {

// Only s is folded to lower case, and only its ASCII letters, so tail must be given in lower case:
// "A.PDF" ends with ".pdf".
bool endsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// Counts of 2 and 1 for two names print a total of 3, then each name with its own count, in the
// map's sorted order.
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

int fail(const std::string& message) {
  tellError(message);
  return 1;
}

int badUsage(const std::string& message) {
  tellError(message, true);
  return badCommandLineStatus;
}

// pdf or png: as asked, else as the output's name says; empty when neither tells.
std::string formatOf(const ViewerSettings& s) {
  // A format asked for wins over the name; runViewer() draws anything but "png" as PDF.
  if (!s.format.empty()) return s.format;
  if (endsWith(s.out, ".png")) return "png";
  if (endsWith(s.out, ".pdf") || s.out == "-") return "pdf";
  return "";
}

// The name as a message can show it: printable ASCII, not too long.
std::string shown(const std::string& name) {
  std::string text = name.substr(0, 40);
  for (char& c : text) {
    // Works byte by byte, so a space becomes a question mark and a UTF-8 character outside ASCII
    // becomes several.
    if (c <= ' ' || c > '~') c = '?';
  }
  return name.size() > 40 ? text + "..." : text;
}

std::string systemPaperName() {
  SystemPaper system = systemPaper();
  if (system.name.empty()) return "letter";
  if (!paperNamed(system.name)) {
    std::fprintf(stderr,
                 "lptview: warning: the system's paper '%s' (%s) is not letter, a4 or legal: "
                 "letter pages\n",
                 shown(system.name).c_str(), system.source.c_str());
    return "letter";
  }
  return system.name;
}

PageSetup pageSetup(const ViewerSettings& s) {
  std::string paperName = s.paper.empty() ? systemPaperName() : s.paper;
  PageSetup setup;
  setup.sheet = s.printer.paper;
  // Needs a name that paperNamed() knows. systemPaperName() replaces an unknown one by letter, but
  // s.paper must already be valid.
  setup.page = *paperNamed(paperName);
  LayoutRequest request;
  request.sheet = setup.sheet;
  request.page = setup.page;
  // Millimetres to points: a margin of 10 becomes 10 / 25.4 * 72, about 28.3.
  request.marginPoints = s.marginMillimetres / 25.4 * 72;
  request.headroomPoints = glyphHeadroomPoints();
  request.actualSize = s.actualSize;
  setup.layout = layOut(request);
  return setup;
}

// What the pictures may take at once: each drawing thread holds one, and at 1200 dpi a sheet
// takes about 135 MB, so that one thread per processor could take gigabytes.
constexpr double pictureBudgetBytes = 512.0 * 1024 * 1024;

// Without a number asked for, takes one thread per processor, from 1 to 64; hardware_concurrency()
// may return 0 when it cannot tell.
int threadsFor(const ViewerSettings& s, bool png, const PageSetup& setup) {
  int threads =
      s.threads > 0
          ? s.threads
          : static_cast<int>(std::min(64u, std::max(1u, std::thread::hardware_concurrency())));
  if (!png) return threads;
  double picture = pictureBytes(setup.page, s.dotsPerInch);
  // Pictures of 135 MB fit three times into the budget, so three threads at most. One larger than
  // the budget gives 0, which the clamp lifts to 1.
  return std::clamp(static_cast<int>(pictureBudgetBytes / picture), 1, threads);
}

// The drawing back end the format asks for, with the file it writes.
struct Drawing {
  // Declared before pdf so that it is destroyed after it, as the PDF writer is given a reference
  // to it.
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<PdfWriter> pdf;
  std::unique_ptr<PngWriter> pictures;

  Drawing(const ViewerSettings& s, bool png, const PageSetup& setup) {
    int threads = threadsFor(s, png, setup);
    if (png) {
      pictures = std::make_unique<PngWriter>(s.out, setup, s.dotsPerInch, threads);
    } else {
      file = std::make_unique<OutputFile>(s.out);
      pdf = std::make_unique<PdfWriter>(*file, setup, s.spool, threads);
    }
  }
  SheetSink& sink() { return pdf ? static_cast<SheetSink&>(*pdf) : *pictures; }
  std::int64_t drawn() const { return pdf ? pdf->sheetsDrawn() : pictures->sheetsDrawn(); }
  void finish() {
    if (pictures) pictures->finish();
    if (!pdf) return;
    pdf->finish();
    file->finishWriting();
    // Held until the function returns, so that both calls below happen under the one lock.
    auto lock = interruption::hold();
    file->putInPlace();
    interruption::outputInPlace();
  }
};

std::string spoolName(const ViewerSettings& s) {
  return s.spool == "-" ? "standard input" : s.spool;
}

void draw(const ViewerSettings& s, bool png, const PageSetup& setup, int fd) {
  struct stat info {};
  // Stays 0 for a pipe or a device, and Progress then leaves out the percentage.
  std::int64_t totalBytes = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
  Drawing drawing(s, png, setup);
  // When an exception leaves draw(), its destructor wipes the line before runViewer() prints the
  // message.
  Progress progress(totalBytes);
  EscpInterpreter printer(s.printer, drawing.sink());
  std::vector<std::uint8_t> block(1 << 20);
  std::int64_t bytesRead = 0;
  for (;;) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0) {
      // A signal interrupted the read before it got data; try again.
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + spoolName(s) + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    bytesRead += got;
    printer.feed(block.data(), static_cast<std::size_t>(got));
    progress.update(drawing.drawn(), bytesRead);
  }
  // The interpreter finishes first, while its sink can still take sheets; the drawing then
  // completes the output.
  printer.finish();
  drawing.finish();
  progress.clear();
  if (!printer.cutShort().empty()) {
    std::fprintf(stderr, "lptview: warning: the stream is cut short: %s\n",
                 printer.cutShort().c_str());
  }
  warn("not drawn", printer.undrawnSequences());
  warn("unknown, skipped", printer.unknownSequences());
}

}  // namespace

int runViewer(const ViewerSettings& s) {
  std::string format = formatOf(s);
  if (format.empty())
    return badUsage(s.out + ": the output must end in .pdf or .png, or take --format");
  if (s.out == "-" && isatty(1) == 1) {
    return badUsage("will not write a " + format + " to a terminal: name a file or redirect");
  }
  int fd = s.spool == "-" ? 0 : open(s.spool.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + s.spool + ": " + std::strerror(errno));
  int status = 0;
  try {
    // pageSetup() is called inside the try because it measures fonts, which can throw.
    draw(s, format == "png", pageSetup(s), fd);
  } catch (const std::exception& e) {
    status = fail(e.what());
  }
  if (fd != 0) close(fd);
  return status;
}

}  // namespace lptview
