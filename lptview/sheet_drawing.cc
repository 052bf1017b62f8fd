#include "lptview/sheet_drawing.h"

#include <cairo-pdf.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "lptview/ordered_drawing.h"
#include "lptview/output_file.h"
#include "lptview/pdf_assembly.h"

namespace lptview {

namespace {

// The upper half of the PC character set, the printer's default table.
const char* const upperHalf[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

constexpr const char* fontFamily = "DejaVu Sans Mono";

// A normal character is seven dots of 1/72 inch from the top of its cell to its baseline;
// super- and subscript ones are two thirds of that, at the top or the bottom of the cell.
constexpr double capPoints = 7.0;
constexpr double scriptScale = 2.0 / 3.0;
constexpr double printableInches = 8.0;
// A subscript cell starts three dots down, so that it ends where a normal one does.
constexpr double subscriptDrop = 3.0;

double pointsAcross(std::int64_t units) {
  return static_cast<double>(units) * 72.0 / unitsPerInchAcross;
}
double pointsDown(std::int64_t units) {
  return static_cast<double>(units) * 72.0 / unitsPerInchDown;
}

void check(cairo_status_t status, const std::string& what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(what + ": " + cairo_status_to_string(status));
  }
}

cairo_font_face_t* makeFace(int f) {
  return cairo_toy_font_face_create(fontFamily,
                                    (f & 2) ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                                    (f & 1) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

// The font at size 1 with the options given, and its "H".
struct UnitFont {
  cairo_scaled_font_t* font;
  double advance;
  double capHeight;
  double ascent;

  UnitFont(cairo_font_face_t* face, const cairo_font_options_t* options) {
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    font = cairo_scaled_font_create(face, &identity, &identity, options);
    check(cairo_scaled_font_status(font), "font " + std::string(fontFamily));
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_text_extents_t extents{};
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, "H", 1, &glyphs, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1) {
      cairo_scaled_font_glyph_extents(font, glyphs, 1, &extents);
    }
    cairo_glyph_free(glyphs);
    advance = extents.x_advance;
    capHeight = -extents.y_bearing;
    cairo_font_extents_t fontExtents{};
    cairo_scaled_font_extents(font, &fontExtents);
    ascent = fontExtents.ascent;
    if (advance <= 0 || capHeight <= 0) {
      cairo_scaled_font_destroy(font);
      throw std::runtime_error("font " + std::string(fontFamily) + " has no usable glyphs");
    }
  }
  ~UnitFont() { cairo_scaled_font_destroy(font); }
};

}  // namespace

double glyphHeadroomPoints() {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  double most = 0;
  try {
    for (int f = 0; f < 4; ++f) {
      cairo_font_face_t* face = makeFace(f);
      try {
        UnitFont unit(face, options);
        // A character's cell starts capPoints above its baseline; its box, the font's ascent.
        most = std::max(most, capPoints * (unit.ascent / unit.capHeight - 1));
      } catch (...) {
        cairo_font_face_destroy(face);
        throw;
      }
      cairo_font_face_destroy(face);
    }
  } catch (...) {
    cairo_font_options_destroy(options);
    throw;
  }
  cairo_font_options_destroy(options);
  return most;
}

SheetPainter::SheetPainter(const PageSetup& setup, const cairo_matrix_t& deviceMatrix,
                           int fontVariant)
    : layout_(setup.layout),
      options_(cairo_font_options_create()),
      leftPoints_((setup.sheet.widthInches - printableInches) / 2 * 72.0) {
  cairo_matrix_t toPage;
  cairo_matrix_init_translate(&toPage, layout_.leftPoints, layout_.topPoints);
  cairo_matrix_scale(&toPage, layout_.scale, layout_.scale);
  cairo_matrix_multiply(&deviceMatrix_, &toPage, &deviceMatrix);
  // Glyphs stand on the pitch grid exactly: no hinting may move them.
  cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
  if (fontVariant > 0) {
    std::string variation = "lptv=" + std::to_string(fontVariant);
    cairo_font_options_set_variations(options_, variation.c_str());
  }
  for (int f = 0; f < 4; ++f) {
    Face& face = faces_[f];
    face.face = makeFace(f);
    UnitFont unit(face.face, options_);
    for (int code = 0x20; code < 0x100; ++code) {
      std::string text = code < 0x80 ? std::string(1, static_cast<char>(code))
                                     : std::string(upperHalf[code - 0x80]);
      cairo_glyph_t* glyphs = nullptr;
      int count = 0;
      if (cairo_scaled_font_text_to_glyphs(unit.font, 0, 0, text.data(),
                                           static_cast<int>(text.size()), &glyphs, &count, nullptr,
                                           nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
          count == 1) {
        face.glyphs[code] = glyphs[0].index;
      }
      cairo_glyph_free(glyphs);
    }
    face.advance = unit.advance;
    face.capHeight = unit.capHeight;
  }
}

SheetPainter::~SheetPainter() {
  for (SizedFont& f : fonts_) cairo_scaled_font_destroy(f.font);
  for (Face& face : faces_) cairo_font_face_destroy(face.face);
  cairo_font_options_destroy(options_);
}

cairo_scaled_font_t* SheetPainter::fontFor(int faceIndex, bool script, std::int32_t advance) {
  std::uint32_t key = (static_cast<std::uint32_t>(advance) << 3) |
                      (static_cast<std::uint32_t>(script) << 2) |
                      static_cast<std::uint32_t>(faceIndex);
  for (const SizedFont& f : fonts_) {
    if (f.key == key) return f.font;
  }
  const Face& face = faces_[faceIndex];
  double em = capPoints / face.capHeight * (script ? scriptScale : 1.0);
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, pointsAcross(advance) / face.advance, em);
  cairo_scaled_font_t* font =
      cairo_scaled_font_create(face.face, &matrix, &deviceMatrix_, options_);
  check(cairo_scaled_font_status(font), "font");
  fonts_.push_back({key, font});
  return font;
}

void SheetPainter::flush(cairo_t* cr) {
  if (pending_.empty()) return;
  cairo_set_scaled_font(cr, pendingFont_);
  cairo_show_glyphs(cr, pending_.data(), static_cast<int>(pending_.size()));
  pending_.clear();
}

void SheetPainter::paint(cairo_t* cr, const Sheet& sheet) {
  cairo_save(cr);
  cairo_translate(cr, layout_.leftPoints, layout_.topPoints);
  cairo_scale(cr, layout_.scale, layout_.scale);
  paintSheet(cr, sheet);
  cairo_restore(cr);
}

void SheetPainter::paintSheet(cairo_t* cr, const Sheet& sheet) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  pendingFont_ = nullptr;
  bool underlines = false;
  for (const GlyphRun& run : sheet.runs) {
    int faceIndex = ((run.style & styleBold) ? 1 : 0) | ((run.style & styleItalic) ? 2 : 0);
    bool script = (run.style & (styleSuperscript | styleSubscript)) != 0;
    cairo_scaled_font_t* font = fontFor(faceIndex, script, run.advance);
    if (font != pendingFont_) {
      flush(cr);
      pendingFont_ = font;
    }
    double baseline = pointsDown(run.y) + capPoints * (script ? scriptScale : 1.0);
    if (run.style & styleSubscript) baseline += subscriptDrop;
    const unsigned long* glyphs = faces_[faceIndex].glyphs;
    double step = pointsAcross(run.advance);
    double x = leftPoints_ + pointsAcross(run.x);
    for (unsigned char code : run.codes) {
      if (code != 0x20 && code != 0xFF) pending_.push_back({glyphs[code], x, baseline});
      x += step;
    }
    if (run.style & styleUnderline) underlines = true;
  }
  flush(cr);
  if (!underlines) return;
  for (const GlyphRun& run : sheet.runs) {
    if (!(run.style & styleUnderline)) continue;
    bool script = (run.style & (styleSuperscript | styleSubscript)) != 0;
    double scale = script ? scriptScale : 1.0;
    double baseline = pointsDown(run.y) + capPoints * scale;
    if (run.style & styleSubscript) baseline += subscriptDrop;
    double x = leftPoints_ + pointsAcross(run.x);
    double width = pointsAcross(run.advance * static_cast<std::int64_t>(run.codes.size()));
    cairo_rectangle(cr, x, baseline + 1.0 * scale, width, 0.6 * scale);
  }
  cairo_fill(cr);
}

namespace {

double pagePoints(double inches) {
  return inches * 72.0;
}

cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<OutputFile*>(closure)->write(data, length);
  } catch (const std::exception&) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws sheets as one document in memory.
std::string drawDocument(SheetPainter& painter, PaperSize page, const std::vector<Sheet>& sheets) {
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      appendToString, &pdf, pagePoints(page.widthInches), pagePoints(page.lengthInches));
  cairo_t* cr = cairo_create(surface);
  for (const Sheet& sheet : sheets) {
    painter.paint(cr, sheet);
    cairo_show_page(cr);
  }
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t written = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  check(drawn, "drawing sheets");
  check(written, "writing sheets");
  return pdf;
}

std::string drawPicture(SheetPainter& painter, PaperSize page, double dotsPerInch,
                        const Sheet& sheet) {
  int width = static_cast<int>(std::lround(page.widthInches * dotsPerInch));
  int height = static_cast<int>(std::lround(page.lengthInches * dotsPerInch));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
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

constexpr std::size_t sheetsPerDocument = 32;
// A picture takes far longer to draw than a PDF page: short runs keep every thread busy.
constexpr std::size_t sheetsPerPictureRun = 2;

}  // namespace

// One cairo document, drawn on the calling thread.
struct PdfWriter::Serial {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<SheetPainter> painter;
  bool finished = false;

  Serial(OutputFile& out, const PageSetup& setup, const std::string& title) {
    surface =
        cairo_pdf_surface_create_for_stream(writeToOutput, &out, pagePoints(setup.page.widthInches),
                                            pagePoints(setup.page.lengthInches));
    check(cairo_surface_status(surface), "cannot write " + out.name());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "lptview");
    cr = cairo_create(surface);
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    painter = std::make_unique<SheetPainter>(setup, device);
  }
  ~Serial() {
    painter.reset();
    if (cr) cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void take(const Sheet& sheet) {
    painter->paint(cr, sheet);
    cairo_show_page(cr);
    check(cairo_status(cr), "drawing sheet " + std::to_string(sheet.number));
  }
  void finish() {
    if (finished) return;
    finished = true;
    cairo_destroy(cr);
    cr = nullptr;
    cairo_surface_finish(surface);
    check(cairo_surface_status(surface), "writing the PDF");
  }
};

// Runs of sheets drawn as documents of their own, joined in order.
struct PdfWriter::Parallel {
  std::string title;
  OutputFile& out;
  PdfAssembler assembler;
  OrderedDrawing drawing;
  bool any = false;

  Parallel(OutputFile& output, const PageSetup& setup, std::string documentTitle, int threads,
           std::int64_t& drawn)
      : title(std::move(documentTitle)),
        out(output),
        assembler(output.stream()),
        drawing(
            threads, sheetsPerDocument,
            [setup](int worker) {
              cairo_matrix_t identity;
              cairo_matrix_init_identity(&identity);
              return std::make_unique<SheetPainter>(setup, identity, worker);
            },
            [page = setup.page](SheetPainter& painter, const std::vector<Sheet>& sheets) {
              return drawDocument(painter, page, sheets);
            },
            [this, &drawn](std::string&& pdf, std::size_t sheets) {
              assembler.addDocument(pdf);
              drawn += static_cast<std::int64_t>(sheets);
            }) {}

  void take(const Sheet& sheet) {
    any = true;
    drawing.add(sheet);
  }

  void finish() {
    if (!any) drawing.add(Sheet{1, {}});
    drawing.finish();
    assembler.finish(title, std::string("lptview with cairo ") + cairo_version_string());
  }
};

namespace {

// Whether documents cairo draws here can be joined: this cairo may write them otherwise.
bool joinable(const PageSetup& setup) {
  try {
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    SheetPainter painter(setup, identity);
    Sheet probe{1, {GlyphRun{0, 0, 72, 0, "probe"}}};
    parsePdf(drawDocument(painter, setup.page, {probe}));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

PdfWriter::PdfWriter(OutputFile& out, const PageSetup& setup, const std::string& title,
                     int threads) {
  if (threads > 1 && joinable(setup)) {
    parallel_ = std::make_unique<Parallel>(out, setup, title, threads, drawn_);
  } else {
    serial_ = std::make_unique<Serial>(out, setup, title);
  }
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::takeSheet(const Sheet& sheet) {
  if (parallel_) {
    parallel_->take(sheet);
  } else {
    serial_->take(sheet);
    ++drawn_;
  }
}

void PdfWriter::finish() {
  if (parallel_) {
    parallel_->finish();
  } else {
    serial_->finish();
  }
}

bool PdfWriter::parallel() const {
  return parallel_ != nullptr;
}

PngWriter::PngWriter(const std::string& path, const PageSetup& setup, double dotsPerInch,
                     int threads)
    : path_(path), stem_(path.size() > 4 ? path.substr(0, path.size() - 4) : path) {
  drawing_ = std::make_unique<OrderedDrawing>(
      threads, sheetsPerPictureRun,
      [setup, dotsPerInch](int worker) {
        cairo_matrix_t device;
        cairo_matrix_init_scale(&device, dotsPerInch / 72.0, dotsPerInch / 72.0);
        return std::make_unique<SheetPainter>(setup, device, worker);
      },
      [page = setup.page, dotsPerInch](SheetPainter& painter, const std::vector<Sheet>& sheets) {
        // The pictures of a run, each with its length in front.
        std::string pictures;
        for (const Sheet& sheet : sheets) {
          std::string png = drawPicture(painter, page, dotsPerInch, sheet);
          std::uint64_t size = png.size();
          pictures.append(reinterpret_cast<const char*>(&size), sizeof size);
          pictures += png;
        }
        return pictures;
      },
      [this](std::string&& pictures, std::size_t) {
        std::size_t at = 0;
        while (at < pictures.size()) {
          std::uint64_t size = 0;
          std::memcpy(&size, pictures.data() + at, sizeof size);
          at += sizeof size;
          take(pictures.substr(at, size));
          at += size;
        }
      });
}

PngWriter::~PngWriter() = default;

std::string PngWriter::numberedPath(std::int64_t number) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04lld.png", static_cast<long long>(number));
  return stem_ + suffix;
}

void PngWriter::save(const std::string& path, const std::string& picture) {
  OutputFile out(path);
  out.write(picture.data(), picture.size());
  out.commit();
  written_.push_back(path);
}

void PngWriter::take(std::string&& picture) {
  ++drawn_;
  if (drawn_ == 1) {
    first_ = std::move(picture);
    return;
  }
  if (path_ == "-") {
    throw std::runtime_error(
        "standard output takes the picture of one sheet, and the stream has more: name an "
        "output file");
  }
  if (drawn_ == 2) {
    save(numberedPath(1), first_);
    first_.clear();
  }
  save(numberedPath(drawn_), picture);
}

void PngWriter::takeSheet(const Sheet& sheet) {
  drawing_->add(sheet);
}

void PngWriter::finish() {
  drawing_->finish();
  if (drawn_ == 1) save(path_, first_);
}

}  // namespace lptview
