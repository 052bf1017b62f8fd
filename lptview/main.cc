// lptview: draws the sheets an ESC/P printer would print from the bytes sent to it.

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "lptview/sheet_drawing.h"

namespace {

const char usage[] =
    "usage: lptview [OPTIONS] SPOOL OUT.pdf\n"
    "       lptview [OPTIONS] SPOOL OUT.png\n"
    "Draws the sheets an ESC/P printer would print from the bytes in SPOOL (- for standard\n"
    "input): a PDF of all sheets, or one PNG picture per sheet (OUT-0001.png, ... when there\n"
    "are several).\n"
    "  --a4     A4 sheets instead of 8.5 x 11 inch ones\n"
    "  --escp2  a 24-pin ESC/P2 printer: ESC A counts 1/60 inch, ESC 3 1/180\n"
    "  --dpi N      resolution of the pictures (default 150)\n"
    "  --threads N  threads drawing the PDF (default: one per processor)\n";

bool endsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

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
  std::fprintf(stderr, "lptview: %s\n", message.c_str());
  return 1;
}

}  // namespace

namespace {

int runViewer(int argc, char** argv) {
  lptview::PrinterOptions options;
  double dotsPerInch = 150;
  int threads = static_cast<int>(std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--a4") {
      options.paper = lptview::a4Paper;
    } else if (arg == "--escp2") {
      options.escp2 = true;
    } else if (arg == "--dpi" && i + 1 < argc) {
      char* end = nullptr;
      dotsPerInch = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(dotsPerInch >= 10 && dotsPerInch <= 1200)) {
        std::fprintf(stderr, "lptview: --dpi takes a number from 10 to 1200\n");
        return 2;
      }
    } else if (arg == "--threads" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 64) {
        std::fprintf(stderr, "lptview: --threads takes a number from 1 to 64\n");
        return 2;
      }
      threads = static_cast<int>(n);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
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
  bool png = endsWith(out, ".png");
  if (!png && !endsWith(out, ".pdf")) {
    std::fprintf(stderr, "lptview: %s: the output must end in .pdf or .png\n", out.c_str());
    return 2;
  }

  int fd = spool == "-" ? 0 : open(spool.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + spool + ": " + std::strerror(errno));

  try {
    std::unique_ptr<lptview::PdfWriter> pdf;
    std::unique_ptr<lptview::PngWriter> pictures;
    lptview::SheetSink* sink = nullptr;
    if (png) {
      pictures = std::make_unique<lptview::PngWriter>(out, options.paper, dotsPerInch);
      sink = pictures.get();
    } else {
      pdf = std::make_unique<lptview::PdfWriter>(out, options.paper, spool, threads);
      sink = pdf.get();
    }
    lptview::EscpInterpreter printer(options, *sink);
    std::vector<std::uint8_t> block(1 << 20);
    for (;;) {
      ssize_t got = read(fd, block.data(), block.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot read " + spool + ": " + std::strerror(errno));
      }
      if (got == 0) break;
      printer.feed(block.data(), static_cast<std::size_t>(got));
    }
    printer.finish();
    if (pdf) pdf->finish();
    if (pictures) pictures->finish();
    warn("not drawn", printer.undrawnSequences());
    warn("unknown, skipped", printer.unknownSequences());
  } catch (const std::exception& e) {
    // A half-written PDF is no use to anyone.
    if (!png) std::remove(out.c_str());
    if (fd != 0) close(fd);
    return fail(e.what());
  }
  if (fd != 0) close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = runViewer(argc, argv);
  // cairo and fontconfig keep fonts for the life of the process; give them back so that a
  // leak checker sees only what this program lost.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
