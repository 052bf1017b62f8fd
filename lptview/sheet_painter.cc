/*
 * Turns a sheet's glyph runs into black glyphs and underlines on a cairo context. The constructor
 * looks up a glyph index for each printable character code in four faces; paint() sets up the
 * page's transformation, and paintSheet() gathers glyphs in pending_ until the font changes.
 * flush() then hands them to cairo or, for a grey picture, to compositeGlyphs(), which lays down
 * masks cached by maskFor(). Fonts and masks are kept for the painter's life, so a context given
 * to paint() must have the transformation named at construction.
 */
#include "lptview/sheet_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "lptview/cairo_check.h"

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

// Bit 0 of f asks for bold and bit 1 for oblique, so 3 is both; paintSheet() builds its face index
// the same way. The caller owns the face and must destroy it.
cairo_font_face_t* makeFace(int f) {
  return cairo_toy_font_face_create(fontFamily,
                                    (f & 2) ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                                    (f & 1) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

// The font at size 1 with the options given, and its "H".
struct UnitFont {
  // Measured at size 1, so that a wanted size in points divided by one of these figures gives the
  // scale to use.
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
    // Stays zero when "H" does not give exactly one glyph, which the test for usable glyphs below
    // then catches.
    cairo_text_extents_t extents{};
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, "H", 1, &glyphs, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1) {
      cairo_scaled_font_glyph_extents(font, glyphs, 1, &extents);
    }
    cairo_glyph_free(glyphs);
    advance = extents.x_advance;
    // In cairo y grows downwards, so the top of a letter above the baseline has a negative
    // bearing.
    capHeight = -extents.y_bearing;
    cairo_font_extents_t fontExtents{};
    cairo_scaled_font_extents(font, &fontExtents);
    ascent = fontExtents.ascent;
    if (advance <= 0 || capHeight <= 0) {
      // No destructor runs for an object whose constructor throws, so the font is released by
      // hand.
      cairo_scaled_font_destroy(font);
      throw std::runtime_error("font " + std::string(fontFamily) + " has no usable glyphs");
    }
  }
  ~UnitFont() { cairo_scaled_font_destroy(font); }
};

}  // namespace

double glyphHeadroomPoints() {
  // The same unhinted metrics as the painter uses, so that the room reported fits what it draws.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // Starting from zero keeps the result from going negative. With an ascent of 0.9 and a capital
  // height of 0.7, a face needs 7 * (0.9 / 0.7 - 1) = 2 points.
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
                           int fontVariant, bool ownGlyphs)
    : layout_(setup.layout),
      ownGlyphs_(ownGlyphs),
      options_(cairo_font_options_create()),
      leftPoints_((setup.sheet.widthInches - printableInches) / 2 * 72.0) {
  cairo_matrix_t toPage;
  cairo_matrix_init_translate(&toPage, layout_.leftPoints, layout_.topPoints);
  cairo_matrix_scale(&toPage, layout_.scale, layout_.scale);
  // The product applies its first matrix first: sheet to page, then page to device. At scale 0.5
  // with a left offset of 10, sheet point 100 lands at 60 on the page, and a device scale of 2
  // makes that 120. paint() builds the same chain on the context, and the two must agree.
  cairo_matrix_multiply(&deviceMatrix_, &toPage, &deviceMatrix);
  // Glyphs stand on the pitch grid exactly: no hinting may move them.
  cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
  // The two tables give 7 * 5 = 35 different pairs before they repeat. Variant 8, for example,
  // takes entry 1 of each: 8 % 7 = 1 and 8 / 7 = 1.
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
    // Codes below 0x20, and those that do not come out as exactly one glyph, keep index 0. ASCII
    // codes are their own UTF-8 text; from 0x80 on the table supplies it.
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

// Finds or makes the font for a face, cell height and pitch, and leaves its place in fontIndex_
// until the next call. The key packs the three: advance 36, script, face 3 gives 36 * 8 + 4 + 3 =
// 295. The painter owns the fonts and its destructor releases them.
cairo_scaled_font_t* SheetPainter::fontFor(int faceIndex, bool script, std::int32_t advance) {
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
  // Width and height scale apart: the width makes one glyph advance equal the pitch, the height
  // makes a capital seven points tall. With a unit advance of 0.6 and a unit capital height of
  // 0.7, a pitch of 7.2 points gives 12 across and 10 down.
  cairo_matrix_init_scale(&matrix, pointsAcross(advance) / face.advance, em);
  cairo_scaled_font_t* font =
      cairo_scaled_font_create(face.face, &matrix, &deviceMatrix_, options_);
  check(cairo_scaled_font_status(font), "font");
  fontIndex_ = fonts_.size();
  fonts_.push_back({key, font});
  return font;
}

// Must run before pendingFont_ or pendingFontIndex_ changes, because the waiting glyphs belong to
// that font. With nothing waiting it does nothing, which covers the first run of a sheet, when
// there is no font yet.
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
  // The font's place starts at bit 40, the glyph index at bit 8, and the low byte holds the phase,
  // 0 to 15: phases 3 and 2 give 3 * 4 + 2 = 14.
  std::uint64_t key = (static_cast<std::uint64_t>(pendingFontIndex_) << 40) |
                      (static_cast<std::uint64_t>(glyph) << 8) |
                      static_cast<std::uint64_t>(phaseX * glyphPhases + phaseY);
  auto found = masks_.find(key);
  if (found != masks_.end()) return found->second;

  cairo_font_extents_t extents;
  cairo_scaled_font_extents(pendingFont_, &extents);
  // A box of two cells on every side is room enough for any slant or overhang.
  double across = std::max(extents.max_x_advance, extents.height) * std::fabs(deviceMatrix_.xx);
  // The extents are in sheet points and the matrix turns them into pixels. A height of 10 at scale
  // 2 gives 20, so padY is 42 and the picture 84 pixels high.
  double down = extents.height * std::fabs(deviceMatrix_.yy);
  int padX = static_cast<int>(std::ceil(2 * across)) + 2;
  int padY = static_cast<int>(std::ceil(2 * down)) + 2;
  int width = 2 * padX;
  int height = 2 * padY;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  // Only the translation may differ from deviceMatrix_, as the font was made for its scale. The
  // glyph's origin goes to the middle of the picture, moved by a quarter pixel for each phase.
  cairo_matrix_t place = deviceMatrix_;
  place.x0 = padX + static_cast<double>(phaseX) / glyphPhases;
  place.y0 = padY + static_cast<double>(phaseY) / glyphPhases;
  cairo_set_matrix(cr, &place);
  cairo_set_scaled_font(cr, pendingFont_);
  cairo_glyph_t one{glyph, 0, 0};
  cairo_show_glyphs(cr, &one, 1);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Cairo must complete its drawing before the pixels are read directly.
  cairo_surface_flush(surface);

  Mask mask;
  if (status == CAIRO_STATUS_SUCCESS) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // The bounds start inside out, so a glyph without ink leaves right below left. Its mask then
    // stays empty, and is cached like the others so that it is not drawn again.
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
  // Checked after the surface is released, since it may throw, and before the mask is cached, so
  // that a failed one is not kept.
  check(status, "drawing a glyph");
  // The reference stays valid while more masks are added: an unordered_map does not move its
  // elements when it grows.
  return masks_.emplace(key, std::move(mask)).first->second;
}

// Black glyphs laid straight onto a grey (A8) picture, where ink takes the alpha away. cairo
// composites all glyphs of all threads under one lock; this keeps every thread drawing.
void SheetPainter::compositeGlyphs(cairo_t* cr) {
  // The target must be an A8 image surface, one byte for each pixel. The flush before and the
  // dirty mark after are what cairo asks of code that writes pixels itself.
  cairo_surface_t* target = cairo_get_target(cr);
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  int stride = cairo_image_surface_get_stride(target);
  int width = cairo_image_surface_get_width(target);
  int height = cairo_image_surface_get_height(target);
  for (const cairo_glyph_t& g : pending_) {
    double x = g.x;
    double y = g.y;
    cairo_user_to_device(cr, &x, &y);
    // Positions are rounded to quarter pixels: 10.3 becomes 41 quarters, which is pixel 10 and
    // phase 1.
    long qx = std::lround(x * glyphPhases);
    long qy = std::lround(y * glyphPhases);
    // Division in C++ rounds towards zero, but the phase must be 0 to 3, so negative positions are
    // rounded down: -3 quarters is pixel -1 and phase 1.
    long px = qx >= 0 ? qx / glyphPhases : -((-qx + glyphPhases - 1) / glyphPhases);
    long py = qy >= 0 ? qy / glyphPhases : -((-qy + glyphPhases - 1) / glyphPhases);
    const Mask& mask = maskFor(g.index, static_cast<int>(qx - px * glyphPhases),
                               static_cast<int>(qy - py * glyphPhases));
    for (int my = 0; my < mask.height; ++my) {
      long row = py + mask.top + my;
      if (row < 0 || row >= height) continue;
      unsigned char* pixels = data + row * stride;
      const std::uint8_t* cover = &mask.coverage[static_cast<std::size_t>(my) * mask.width];
      for (int mx = 0; mx < mask.width; ++mx) {
        long column = px + mask.left + mx;
        if (cover[mx] == 0 || column < 0 || column >= width) continue;
        unsigned grey = pixels[column];
        // Scales what is left of the white by the uncovered share, the 127 rounding to nearest.
        // Cover 128 takes 255 to 127, and a second glyph with the same cover takes that to 63;
        // full cover gives 0.
        pixels[column] = static_cast<std::uint8_t>((grey * (255u - cover[mx]) + 127) / 255);
      }
    }
  }
  cairo_surface_mark_dirty(target);
}

void SheetPainter::paint(cairo_t* cr, const Sheet& sheet) {
  cairo_save(cr);
  cairo_translate(cr, layout_.leftPoints, layout_.topPoints);
  cairo_scale(cr, layout_.scale, layout_.scale);
  paintSheet(cr, sheet);
  // Also takes back the source colour and the operator that paintSheet() sets.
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
      // Taken over only after the flush: fontFor() has already moved fontIndex_ on, while the
      // glyphs just flushed needed the old index for their mask keys.
      pendingFontIndex_ = fontIndex_;
    }
    // Below the top of the line, the baseline is at 7 points for normal characters, about 4.67 for
    // superscript and 7.67 for subscript.
    double baseline = pointsDown(run.y) + capPoints * (script ? scriptScale : 1.0);
    if (run.style & styleSubscript) baseline += subscriptDrop;
    const unsigned long* glyphs = faces_[faceIndex].glyphs;
    double step = pointsAcross(run.advance);
    double x = leftPoints_ + pointsAcross(run.x);
    for (unsigned char code : run.codes) {
      // Blanks are not drawn but still move x on, and an underline runs beneath them too.
      if (code != 0x20 && code != 0xFF) pending_.push_back({glyphs[code], x, baseline});
      x += step;
    }
    if (run.style & styleUnderline) underlines = true;
  }
  flush(cr);
  if (!underlines) return;
  // The underlines of the whole sheet are gathered into one path and filled once.
  for (const GlyphRun& run : sheet.runs) {
    if (!(run.style & styleUnderline)) continue;
    bool script = (run.style & (styleSuperscript | styleSubscript)) != 0;
    double scale = script ? scriptScale : 1.0;
    double baseline = pointsDown(run.y) + capPoints * scale;
    if (run.style & styleSubscript) baseline += subscriptDrop;
    double x = leftPoints_ + pointsAcross(run.x);
    // The count is widened first, so the product is made in 64 bits.
    double width = pointsAcross(run.advance * static_cast<std::int64_t>(run.codes.size()));
    cairo_rectangle(cr, x, baseline + 1.0 * scale, width, 0.6 * scale);
  }
  // On a grey picture black ink clears the alpha that stands for white.
  if (ownGlyphs_) cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
}

}  // namespace lptview
