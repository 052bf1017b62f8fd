#include "lptview/png_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lptview/cairo_check.h"
#include "lptview/interruption.h"
#include "lptview/ordered_drawing.h"
#include "lptview/output_file.h"
#include "lptview/picture_set.h"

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

}  // namespace

double pictureBytes(PaperSize page, double dotsPerInch) {
  int width = static_cast<int>(std::lround(page.widthInches * dotsPerInch));
  int height = static_cast<int>(std::lround(page.lengthInches * dotsPerInch));
  return static_cast<double>(cairo_format_stride_for_width(CAIRO_FORMAT_A8, width)) * height;
}

PngWriter::PngWriter(const std::string& path, const PageSetup& setup, double dotsPerInch,
                     int threads)
    : path_(path) {
  OutputFile::newFileMode();
  if (path_ != "-") set_ = std::make_unique<PictureSet>(path_);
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
            set_->save(sheet.number, png);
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

void PngWriter::saveFirst(bool atEnd) {
  if (first_.empty() || (!atEnd && given_ < 2)) return;
  if (given_ >= 2) {
    set_->save(1, first_);
  } else {
    OutputFile out(path_);
    out.write(first_.data(), first_.size());
    out.finishWriting();
    if (set_) {
      set_->putSingleInPlace(out);
    } else {
      auto lock = interruption::hold();
      out.putInPlace();
      interruption::outputInPlace();
    }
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
  if (given_ >= 2) set_->putInPlace(given_);
}

}  // namespace lptview
