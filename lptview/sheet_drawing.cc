#include "lptview/sheet_drawing.h"

#include <cairo-pdf.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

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

}  // namespace

SheetPainter::SheetPainter(PaperSize paper, const cairo_matrix_t& deviceMatrix)
    : deviceMatrix_(deviceMatrix),
      options_(cairo_font_options_create()),
      leftPoints_((paper.widthInches - printableInches) / 2 * 72.0) {
  // Glyphs stand on the pitch grid exactly: no hinting may move them.
  cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
  for (int f = 0; f < 4; ++f) {
    Face& face = faces_[f];
    face.face = cairo_toy_font_face_create(
        fontFamily, (f & 2) ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
        (f & 1) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_matrix_t unit;
    cairo_matrix_init_identity(&unit);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_scaled_font_t* font = cairo_scaled_font_create(face.face, &unit, &identity, options_);
    check(cairo_scaled_font_status(font), "font " + std::string(fontFamily));
    for (int code = 0x20; code < 0x100; ++code) {
      std::string text = code < 0x80 ? std::string(1, static_cast<char>(code))
                                     : std::string(upperHalf[code - 0x80]);
      cairo_glyph_t* glyphs = nullptr;
      int count = 0;
      if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.data(), static_cast<int>(text.size()),
                                           &glyphs, &count, nullptr, nullptr,
                                           nullptr) == CAIRO_STATUS_SUCCESS &&
          count == 1) {
        face.glyphs[code] = glyphs[0].index;
      }
      cairo_glyph_free(glyphs);
    }
    cairo_text_extents_t extents;
    cairo_glyph_t h{face.glyphs['H'], 0, 0};
    cairo_scaled_font_glyph_extents(font, &h, 1, &extents);
    face.advance = extents.x_advance;
    face.capHeight = -extents.y_bearing;
    cairo_scaled_font_destroy(font);
    if (face.advance <= 0 || face.capHeight <= 0) {
      throw std::runtime_error("font " + std::string(fontFamily) + " has no usable glyphs");
    }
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

PdfWriter::PdfWriter(const std::string& path, PaperSize paper, const std::string& title)
    : surface_(cairo_pdf_surface_create(path.c_str(), paper.widthInches * 72.0,
                                        paper.lengthInches * 72.0)),
      cr_(nullptr) {
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(surface_));
    cairo_surface_destroy(surface_);
    throw std::runtime_error("cannot write " + path + ": " + why);
  }
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "lptview");
  cr_ = cairo_create(surface_);
  cairo_matrix_t device;
  cairo_get_matrix(cr_, &device);
  painter_ = std::make_unique<SheetPainter>(paper, device);
}

PdfWriter::~PdfWriter() {
  painter_.reset();
  if (cr_) cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void PdfWriter::takeSheet(const Sheet& sheet) {
  painter_->paint(cr_, sheet);
  cairo_show_page(cr_);
  check(cairo_status(cr_), "drawing sheet " + std::to_string(sheet.number));
}

void PdfWriter::finish() {
  if (finished_) return;
  finished_ = true;
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  check(cairo_surface_status(surface_), "writing the PDF");
}

PngWriter::PngWriter(const std::string& path, PaperSize paper, double dotsPerInch)
    : path_(path),
      stem_(path.size() > 4 ? path.substr(0, path.size() - 4) : path),
      paper_(paper),
      dotsPerInch_(dotsPerInch),
      width_(static_cast<int>(std::lround(paper.widthInches * dotsPerInch))),
      height_(static_cast<int>(std::lround(paper.lengthInches * dotsPerInch))) {
  cairo_matrix_t device;
  cairo_matrix_init_scale(&device, dotsPerInch / 72.0, dotsPerInch / 72.0);
  painter_ = std::make_unique<SheetPainter>(paper, device);
}

PngWriter::~PngWriter() = default;

std::string PngWriter::numberedPath(std::int64_t number) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04lld.png", static_cast<long long>(number));
  return stem_ + suffix;
}

void PngWriter::takeSheet(const Sheet& sheet) {
  ++sheets_;
  if (sheets_ == 2) {
    // More than one sheet after all: the first picture takes its number too.
    std::string first = numberedPath(1);
    if (std::rename(path_.c_str(), first.c_str()) != 0) {
      throw std::runtime_error("cannot rename " + path_ + " to " + first);
    }
    written_[0] = first;
  }
  std::string target = sheets_ == 1 ? path_ : numberedPath(sheets_);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, dotsPerInch_ / 72.0, dotsPerInch_ / 72.0);
  painter_->paint(cr, sheet);
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_status_t saved =
      drawn == CAIRO_STATUS_SUCCESS ? cairo_surface_write_to_png(surface, target.c_str()) : drawn;
  cairo_surface_destroy(surface);
  check(saved, "cannot write " + target);
  written_.push_back(target);
}

void PngWriter::finish() {}

}  // namespace lptview
