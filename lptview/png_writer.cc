#include "lptview/png_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lptview/cairo_check.h"
#include "lptview/ordered_drawing.h"
#include "lptview/output_file.h"

namespace lptview {

namespace {

// A grey picture: a white page (full alpha, written as grey 255) and black ink taking it away.
std::string drawPicture(SheetPainter& painter, PaperSize page, double dotsPerInch,
                        const Sheet& sheet) {
  int width = static_cast<int>(std::lround(page.widthInches * dotsPerInch));
  int height = static_cast<int>(std::lround(page.lengthInches * dotsPerInch));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_paint(cr);
  cairo_scale(cr, dotsPerInch / 72.0, dotsPerInch / 72.0);
  painter.paint(cr, sheet);
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_status_t saved = drawn == CAIRO_STATUS_SUCCESS
                             ? cairo_surface_write_to_png_stream(surface, appendToString, &png)
                             : drawn;
  cairo_surface_destroy(surface);
  check(saved, "drawing sheet " + std::to_string(sheet.number));
  return png;
}

// A picture takes far longer to draw than a PDF page: short runs keep every thread busy.
constexpr std::size_t sheetsPerPictureRun = 2;

std::string stemOf(const std::string& path) {
  std::size_t n = path.size();
  bool png = n > 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'p' &&
             (path[n - 2] | 0x20) == 'n' && (path[n - 1] | 0x20) == 'g';
  return png ? path.substr(0, n - 4) : path;
}

void save(const std::string& path, const std::string& picture) {
  OutputFile out(path);
  out.write(picture.data(), picture.size());
  out.commit();
}

}  // namespace

PngWriter::PngWriter(const std::string& path, const PageSetup& setup, double dotsPerInch,
                     int threads)
    : path_(path), stem_(stemOf(path)) {
  OutputFile::newFileMode();
  // Every picture but the first is saved by the thread that drew it: the files are written
  // side by side. The first comes back, as it takes the plain name when it is the only one.
  drawing_ = std::make_unique<OrderedDrawing>(
      threads, sheetsPerPictureRun,
      [setup, dotsPerInch](int) {
        cairo_matrix_t device;
        cairo_matrix_init_scale(&device, dotsPerInch / 72.0, dotsPerInch / 72.0);
        // Any font variant would change the pixels; the painter's own glyphs need none.
        return std::make_unique<SheetPainter>(setup, device, 0, true);
      },
      [this, page = setup.page, dotsPerInch](SheetPainter& painter,
                                             const std::vector<Sheet>& sheets) {
        std::string first;
        for (const Sheet& sheet : sheets) {
          std::string png = drawPicture(painter, page, dotsPerInch, sheet);
          if (sheet.number == 1) {
            first = std::move(png);
          } else {
            save(numberedPath(sheet.number), png);
          }
        }
        return first;
      },
      [this](std::string&& first, std::size_t sheets) {
        drawn_ += static_cast<std::int64_t>(sheets);
        if (!first.empty()) first_ = std::move(first);
        saveFirst(false);
      });
}

PngWriter::~PngWriter() = default;

std::string PngWriter::numberedPath(std::int64_t number) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04lld.png", static_cast<long long>(number));
  return stem_ + suffix;
}

void PngWriter::saveFirst(bool atEnd) {
  if (first_.empty() || (!atEnd && given_ < 2)) return;
  if (given_ >= 2) {
    save(numberedPath(1), first_);
  } else if (path_ == "-") {
    if (std::fwrite(first_.data(), 1, first_.size(), stdout) != first_.size() ||
        std::fflush(stdout) != 0) {
      throw std::runtime_error(std::string("cannot write standard output: ") +
                               std::strerror(errno));
    }
  } else {
    save(path_, first_);
  }
  first_.clear();
}

void PngWriter::takeSheet(const Sheet& sheet) {
  ++given_;
  if (given_ == 2 && path_ == "-") {
    throw std::runtime_error(
        "standard output takes the picture of one sheet, and the stream has more: name an "
        "output file");
  }
  drawing_->add(sheet);
}

void PngWriter::finish() {
  drawing_->finish();
  saveFirst(true);
}

}  // namespace lptview
