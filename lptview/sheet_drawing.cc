/*
 * Draws sheets of glyph runs with cairo, as one PDF or as PNG pictures. SheetPainter places a
 * sheet's characters on the pitch grid, and both writers draw through it. PdfWriter fills a single
 * cairo document or, with several threads, draws runs of sheets as separate documents that
 * PdfAssembler joins; PngWriter makes a grey image of each sheet. A painter keeps fonts, masks and
 * waiting glyphs in its members without a lock, so it serves one thread at a time. Both writers
 * take sheets one by one and need finish as the last call.
 */
#include "lptview/sheet_drawing.h"

#include <cairo-pdf.h>

#include <algorithm>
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

// Ten characters to the inch is an advance of 72 units, which gives 7.2 points; six lines to the
// inch is 180 units down, which gives 12.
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

// Bit 0 of `f` is bold and bit 1 is slanted. paintSheet builds its index into faces_ in the same
// way, so the two must change together.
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

  // Both matrices are the identity, so the measures come out as fractions of the em and can later
  // be used as divisors for any size.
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
    // cairo's y axis points down, so the top of the ink lies at a negative bearing.
    capHeight = -extents.y_bearing;
    cairo_font_extents_t fontExtents{};
    cairo_scaled_font_extents(font, &fontExtents);
    ascent = fontExtents.ascent;
    // The extents are still zero when "H" did not become exactly one glyph, so that case ends here
    // too. A constructor that throws gets no destructor call, hence the destroy by hand.
    if (advance <= 0 || capHeight <= 0) {
      cairo_scaled_font_destroy(font);
      throw std::runtime_error("font " + std::string(fontFamily) + " has no usable glyphs");
    }
  }
  ~UnitFont() { cairo_scaled_font_destroy(font); }
};

}  // namespace

// Takes the largest overhang of the four faces, so that one value serves every style. With an
// ascent of 0.9 and a cap height of 0.7 it would be 7 * (0.9 / 0.7 - 1) = 2 points. The result is
// never below 0.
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
        // The inner handler frees the face and the outer one the options, since neither has an
        // owner that would do it.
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
                           int fontVariant, bool ownGlyphs)
    : layout_(setup.layout),
      ownGlyphs_(ownGlyphs),
      options_(cairo_font_options_create()),
      leftPoints_((setup.sheet.widthInches - printableInches) / 2 * 72.0) {
  // paint applies this same translation and scale to its context. cairo wants a scaled font made
  // for the matrix it is drawn under, so the two must stay alike, and multiplying in this order
  // applies the page layout before the device matrix.
  cairo_matrix_t toPage;
  cairo_matrix_init_translate(&toPage, layout_.leftPoints, layout_.topPoints);
  cairo_matrix_scale(&toPage, layout_.scale, layout_.scale);
  cairo_matrix_multiply(&deviceMatrix_, &toPage, &deviceMatrix);
  // Glyphs stand on the pitch grid exactly: no hinting may move them.
  cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
  // cairo shares one scaled font among equal faces, matrices and options, so different options
  // give each variant fonts of its own. The two tables make 7 * 5 = 35 combinations before they
  // repeat: variant 8 takes entry 1 of both. Variant 0 keeps the defaults.
  if (fontVariant > 0) {
    static const cairo_antialias_t antialias[] = {CAIRO_ANTIALIAS_DEFAULT, CAIRO_ANTIALIAS_GRAY,
                                                  CAIRO_ANTIALIAS_NONE,    CAIRO_ANTIALIAS_SUBPIXEL,
                                                  CAIRO_ANTIALIAS_FAST,    CAIRO_ANTIALIAS_GOOD,
                                                  CAIRO_ANTIALIAS_BEST};
    static const cairo_subpixel_order_t order[] = {
        CAIRO_SUBPIXEL_ORDER_DEFAULT, CAIRO_SUBPIXEL_ORDER_RGB, CAIRO_SUBPIXEL_ORDER_BGR,
        CAIRO_SUBPIXEL_ORDER_VRGB, CAIRO_SUBPIXEL_ORDER_VBGR};
    cairo_font_options_set_antialias(options_, antialias[fontVariant % 7]);
    cairo_font_options_set_subpixel_order(options_, order[(fontVariant / 7) % 5]);
  }
  for (int f = 0; f < 4; ++f) {
    Face& face = faces_[f];
    face.face = makeFace(f);
    UnitFont unit(face.face, options_);
    // Codes from 0x80 up are looked up as UTF-8 text, with 0x80 at index 0 of upperHalf. A code
    // that does not yield exactly one glyph leaves its entry in the table untouched.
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

// Returns the font for a face, script size and pitch, making it on first use. It also leaves the
// font's position in fontIndex_, which paintSheet must pick up before the next call, as maskFor
// builds its keys from it.
cairo_scaled_font_t* SheetPainter::fontFor(int faceIndex, bool script, std::int32_t advance) {
  // The face takes bits 0 and 1, the script flag bit 2 and the advance the rest: bold at 72 units
  // is 72 * 8 + 1 = 577.
  std::uint32_t key = (static_cast<std::uint32_t>(advance) << 3) |
                      (static_cast<std::uint32_t>(script) << 2) |
                      static_cast<std::uint32_t>(faceIndex);
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i].key == key) {
      fontIndex_ = i;
      return fonts_[i].font;
    }
  }
  const Face& face = faces_[faceIndex];
  double em = capPoints / face.capHeight * (script ? scriptScale : 1.0);
  cairo_matrix_t matrix;
  // Width and height are scaled separately, so a narrower pitch squeezes the letters without
  // making them lower. With a unit advance of 0.6 and a cap height of 0.7, 72 units give 7.2 / 0.6
  // = 12 across and 7 / 0.7 = 10 down.
  cairo_matrix_init_scale(&matrix, pointsAcross(advance) / face.advance, em);
  cairo_scaled_font_t* font =
      cairo_scaled_font_create(face.face, &matrix, &deviceMatrix_, options_);
  check(cairo_scaled_font_status(font), "font");
  // Taken before the push, so it is the index the new font is about to get.
  fontIndex_ = fonts_.size();
  fonts_.push_back({key, font});
  return font;
}

// All waiting glyphs belong to pendingFont_, so this has to run before that font changes and once
// more after the last run.
void SheetPainter::flush(cairo_t* cr) {
  if (pending_.empty()) return;
  if (ownGlyphs_) {
    compositeGlyphs(cr);
  } else {
    cairo_set_scaled_font(cr, pendingFont_);
    cairo_show_glyphs(cr, pending_.data(), static_cast<int>(pending_.size()));
  }
  pending_.clear();
}

// A glyph's coverage at one of glyphPhases x glyphPhases offsets within a pixel.
const SheetPainter::Mask& SheetPainter::maskFor(unsigned long glyph, int phaseX, int phaseY) {
  // The phase has the low 8 bits, the glyph index the next 32 and the font's position the rest.
  // glyphPhases may therefore be at most 16, or phases would spill into the glyph's bits.
  std::uint64_t key = (static_cast<std::uint64_t>(pendingFontIndex_) << 40) |
                      (static_cast<std::uint64_t>(glyph) << 8) |
                      static_cast<std::uint64_t>(phaseX * glyphPhases + phaseY);
  auto found = masks_.find(key);
  if (found != masks_.end()) return found->second;

  // The extents are in the units of the sheet, and the matrix scale turns them into pixels. The
  // two extra pixels on each side leave room for rounding and the phase.
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(pendingFont_, &extents);
  // A box of two cells on every side is room enough for any slant or overhang.
  double across = std::max(extents.max_x_advance, extents.height) * std::fabs(deviceMatrix_.xx);
  double down = extents.height * std::fabs(deviceMatrix_.yy);
  int padX = static_cast<int>(std::ceil(2 * across)) + 2;
  int padY = static_cast<int>(std::ceil(2 * down)) + 2;
  int width = 2 * padX;
  int height = 2 * padY;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  // Only the origin is replaced, by the middle of the box plus the phase. The scale stays that of
  // deviceMatrix_, for which the font was made.
  cairo_matrix_t place = deviceMatrix_;
  place.x0 = padX + static_cast<double>(phaseX) / glyphPhases;
  place.y0 = padY + static_cast<double>(phaseY) / glyphPhases;
  cairo_set_matrix(cr, &place);
  cairo_set_scaled_font(cr, pendingFont_);
  cairo_glyph_t one{glyph, 0, 0};
  cairo_show_glyphs(cr, &one, 1);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  Mask mask;
  if (status == CAIRO_STATUS_SUCCESS) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // These starting values describe an empty box. A glyph without ink leaves right below left,
    // and its mask keeps no pixels but is stored all the same, so it is not drawn again.
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (data[y * stride + x] == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right >= left) {
      // Positions are kept relative to the glyph's origin and may be negative. With the origin at
      // pixel 20 and the first ink at 18, left is -2.
      mask.left = left - padX;
      mask.top = top - padY;
      mask.width = right - left + 1;
      mask.height = bottom - top + 1;
      mask.coverage.resize(static_cast<std::size_t>(mask.width) * mask.height);
      for (int y = 0; y < mask.height; ++y) {
        std::memcpy(&mask.coverage[static_cast<std::size_t>(y) * mask.width],
                    data + (top + y) * stride + left, static_cast<std::size_t>(mask.width));
      }
    }
  }
  cairo_surface_destroy(surface);
  // The check waits until the surface is freed, and it throws before the mask is stored, so a
  // failed glyph never enters the cache.
  check(status, "drawing a glyph");
  return masks_.emplace(key, std::move(mask)).first->second;
}

// Black glyphs laid straight onto a grey (A8) picture, where ink takes the alpha away. cairo
// composites all glyphs of all threads under one lock; this keeps every thread drawing.
void SheetPainter::compositeGlyphs(cairo_t* cr) {
  cairo_surface_t* target = cairo_get_target(cr);
  // cairo must finish its own drawing before the pixels are touched directly, and must be told
  // afterwards that they changed; the mark_dirty call at the end is the other half of this.
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  int stride = cairo_image_surface_get_stride(target);
  int width = cairo_image_surface_get_width(target);
  int height = cairo_image_surface_get_height(target);
  for (const cairo_glyph_t& g : pending_) {
    double x = g.x;
    double y = g.y;
    cairo_user_to_device(cr, &x, &y);
    // The position is rounded to the nearest phase and then split into a whole pixel, rounded
    // down, and a phase of 0 or more. Were glyphPhases 4, x = -0.3 would give qx = -1, pixel -1
    // and phase 3, which is -0.25. Plain division would round towards zero and give a negative
    // phase.
    long qx = std::lround(x * glyphPhases);
    long qy = std::lround(y * glyphPhases);
    long px = qx >= 0 ? qx / glyphPhases : -((-qx + glyphPhases - 1) / glyphPhases);
    long py = qy >= 0 ? qy / glyphPhases : -((-qy + glyphPhases - 1) / glyphPhases);
    const Mask& mask = maskFor(g.index, static_cast<int>(qx - px * glyphPhases),
                               static_cast<int>(qy - py * glyphPhases));
    for (int my = 0; my < mask.height; ++my) {
      long row = py + mask.top + my;
      // Glyphs may reach over the edge of the picture, so rows here and columns below are cut to
      // its size before a pixel is touched.
      if (row < 0 || row >= height) continue;
      unsigned char* pixels = data + row * stride;
      const std::uint8_t* cover = &mask.coverage[static_cast<std::size_t>(my) * mask.width];
      for (int mx = 0; mx < mask.width; ++mx) {
        long column = px + mask.left + mx;
        if (cover[mx] == 0 || column < 0 || column >= width) continue;
        unsigned grey = pixels[column];
        // Each glyph leaves the share of white its coverage lets through, so overlapping ink only
        // gets darker. Adding 127 rounds to the nearest value: coverage 128 on white gives (255 *
        // 127 + 127) / 255 = 127, and full coverage gives 0.
        pixels[column] = static_cast<std::uint8_t>((grey * (255u - cover[mx]) + 127) / 255);
      }
    }
  }
  cairo_surface_mark_dirty(target);
}

// The context must arrive with the device matrix the constructor was given, otherwise the fonts do
// not fit it. Saving and restoring also undoes the colour and operator that paintSheet sets.
void SheetPainter::paint(cairo_t* cr, const Sheet& sheet) {
  cairo_save(cr);
  cairo_translate(cr, layout_.leftPoints, layout_.topPoints);
  cairo_scale(cr, layout_.scale, layout_.scale);
  paintSheet(cr, sheet);
  cairo_restore(cr);
}

void SheetPainter::paintSheet(cairo_t* cr, const Sheet& sheet) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  // With no font remembered from the sheet before, the first run always sets both the font and its
  // index.
  pendingFont_ = nullptr;
  bool underlines = false;
  for (const GlyphRun& run : sheet.runs) {
    int faceIndex = ((run.style & styleBold) ? 1 : 0) | ((run.style & styleItalic) ? 2 : 0);
    bool script = (run.style & (styleSuperscript | styleSubscript)) != 0;
    cairo_scaled_font_t* font = fontFor(faceIndex, script, run.advance);
    // Runs that share a font are collected and drawn in one call; only a change of font sends out
    // what is waiting.
    if (font != pendingFont_) {
      flush(cr);
      pendingFont_ = font;
      pendingFontIndex_ = fontIndex_;
    }
    // For a cell at the top of the sheet the baseline lies 7 points down when normal, 4.67 for
    // superscript and 3 + 4.67 = 7.67 for subscript.
    double baseline = pointsDown(run.y) + capPoints * (script ? scriptScale : 1.0);
    if (run.style & styleSubscript) baseline += subscriptDrop;
    const unsigned long* glyphs = faces_[faceIndex].glyphs;
    double step = pointsAcross(run.advance);
    double x = leftPoints_ + pointsAcross(run.x);
    for (unsigned char code : run.codes) {
      // 0xFF is the blank that ends upperHalf. Blanks draw nothing but still move x on, so the
      // characters after them keep their columns.
      if (code != 0x20 && code != 0xFF) pending_.push_back({glyphs[code], x, baseline});
      x += step;
    }
    if (run.style & styleUnderline) underlines = true;
  }
  flush(cr);
  if (!underlines) return;
  // Underlines are gathered into one path and filled once, after all the glyphs. The baseline is
  // worked out as in the first pass and has to stay in step with it.
  for (const GlyphRun& run : sheet.runs) {
    if (!(run.style & styleUnderline)) continue;
    bool script = (run.style & (styleSuperscript | styleSubscript)) != 0;
    double scale = script ? scriptScale : 1.0;
    double baseline = pointsDown(run.y) + capPoints * scale;
    if (run.style & styleSubscript) baseline += subscriptDrop;
    double x = leftPoints_ + pointsAcross(run.x);
    // The count is widened to 64 bits before the product is formed. Blanks count as well, so an
    // underline runs on beneath them.
    double width = pointsAcross(run.advance * static_cast<std::int64_t>(run.codes.size()));
    cairo_rectangle(cr, x, baseline + 1.0 * scale, width, 0.6 * scale);
  }
  // On a grey picture black ink clears the alpha that stands for white.
  if (ownGlyphs_) cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
}

namespace {

double pagePoints(double inches) {
  return inches * 72.0;
}

cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
  // An exception must not travel through cairo's C code. It becomes a status that stays with the
  // surface, and a later check throws it again as an error.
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
  // The surface writes here until it is finished, so the string has to outlive it.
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
  // Finishing writes out the rest of the document, so the surface's status means something only
  // after this. Both statuses are checked once everything is freed, so a throw there leaks
  // nothing.
  cairo_surface_finish(surface);
  cairo_status_t written = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  check(drawn, "drawing sheets");
  check(written, "writing sheets");
  return pdf;
}

// A grey picture: a white page (full alpha, written as grey 255) and black ink taking it away.
std::string drawPicture(SheetPainter& painter, PaperSize page, double dotsPerInch,
                        const Sheet& sheet) {
  // A letter page at 300 dots per inch is 2550 by 3300 pixels; other sizes are rounded to the
  // nearest pixel.
  int width = static_cast<int>(std::lround(page.widthInches * dotsPerInch));
  int height = static_cast<int>(std::lround(page.lengthInches * dotsPerInch));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  // The default source is opaque black, and an A8 surface keeps only its alpha, so this fills the
  // page with 255, the value that stands for white.
  cairo_paint(cr);
  // The painter must have been made with this same scale as its device matrix, as PngWriter does.
  cairo_scale(cr, dotsPerInch / 72.0, dotsPerInch / 72.0);
  painter.paint(cr, sheet);
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  std::string png;
  // When drawing failed nothing is encoded, and the drawing's own error is the one reported.
  cairo_status_t saved = drawn == CAIRO_STATUS_SUCCESS
                             ? cairo_surface_write_to_png_stream(surface, appendToString, &png)
                             : drawn;
  cairo_surface_destroy(surface);
  check(saved, "drawing sheet " + std::to_string(sheet.number));
  return png;
}

// Every document brings its own font objects into the joined file, so shorter runs make that file
// larger.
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
  // cr is already null after finish. Without finish, destroying the surface still completes the
  // document and so writes to the output.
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
    // A second call does nothing. No sheet may be taken after the first, since the context is
    // gone.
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
  // The drawing's callback uses the assembler, so it is declared after it and is destroyed first.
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
              // A new context on a PDF surface starts with the identity matrix, so this matches
              // the contexts drawDocument makes.
              cairo_matrix_t identity;
              cairo_matrix_init_identity(&identity);
              return std::make_unique<SheetPainter>(setup, identity, worker);
            },
            [page = setup.page](SheetPainter& painter, const std::vector<Sheet>& sheets) {
              return drawDocument(painter, page, sheets);
            },
            [this, &drawn](std::string&& pdf, std::size_t sheets) {
              assembler.addDocument(pdf);
              // `drawn` is the writer's own counter, raised only once the run has been joined
              // without an error.
              drawn += static_cast<std::int64_t>(sheets);
            }) {}

  void take(const Sheet& sheet) {
    any = true;
    drawing.add(sheet);
  }

  void finish() {
    // An empty stream still gets one blank sheet, so that the PDF has a page.
    if (!any) drawing.add(Sheet{1, {}});
    // The runs still being drawn must all reach the assembler before it writes the page tree and
    // the table.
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

// Exactly one of parallel_ and serial_ is set here, and the other methods choose by parallel_
// alone.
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
    // Only the serial path counts here; the parallel one counts in its callback, after joining.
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

namespace {

// Cuts off a ".png" in any case, so "out.PNG" gives "out". A path that is nothing but ".png" is
// kept whole, and so is any other ending.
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
        // The same scale that drawPicture gives its context, since the painter's fonts are made
        // for it.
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
          // Only the run that holds sheet 1 returns a picture; all others return an empty string.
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
        // Later runs bring back empty strings, which must not replace a first picture that is
        // still waiting.
        if (!first.empty()) first_ = std::move(first);
        saveFirst(false);
      });
}

PngWriter::~PngWriter() = default;

std::string PngWriter::numberedPath(std::int64_t number) const {
  char suffix[32];
  // Sheet 7 of "out" becomes "out-0007.png". The four digits are a minimum, so sheet 12345 simply
  // gets a longer name.
  std::snprintf(suffix, sizeof suffix, "-%04lld.png", static_cast<long long>(number));
  return stem_ + suffix;
}

// Writes the first picture as soon as its name is certain. A second sheet settles it as the
// numbered name; until then it waits, and only at the end does a lone sheet take the plain path or
// standard output. Clearing first_ makes further calls do nothing.
void PngWriter::saveFirst(bool atEnd) {
  if (first_.empty() || (!atEnd && given_ < 2)) return;
  if (given_ >= 2) {
    save(numberedPath(1), first_);
  } else if (path_ == "-") {
    if (std::fwrite(first_.data(), 1, first_.size(), stdout) != first_.size() ||
        std::fflush(stdout) != 0) {
      throw std::runtime_error(std::string("cannot write -: ") + std::strerror(errno));
    }
  } else {
    save(path_, first_);
  }
  first_.clear();
}

void PngWriter::takeSheet(const Sheet& sheet) {
  ++given_;
  // Refused as soon as the second sheet comes. The first picture has not gone to standard output
  // by then, since saveFirst holds it back while only one sheet was given.
  if (given_ == 2 && path_ == "-") {
    throw std::runtime_error(
        "standard output takes the picture of one sheet, and the stream has more: name an "
        "output file");
  }
  drawing_->add(sheet);
}

void PngWriter::finish() {
  // This must come first: until the drawing is finished, the first picture may not have come back,
  // and saveFirst would find nothing to write.
  drawing_->finish();
  saveFirst(true);
}

}  // namespace lptview
