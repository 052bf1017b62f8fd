// Painting a sheet's glyph runs with cairo, on any surface: the PDF and the PNG writers share it.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lptview/page_layout.h"
#include "lptview/page_model.h"

namespace lptview {

// The printer's sheet and where it lands on the page it is drawn on.
struct PageSetup {
  PaperSize sheet = letterPaper;
  PaperSize page = letterPaper;
  PageLayout layout;
};

// How far the box of a character reaches above the top of its cell, in points, for the font
// that draws it; a line at the top of form needs that much room above it.
double glyphHeadroomPoints();

// Paints one sheet on a cairo context whose user space is the page in points. Fonts are made
// once per face, size and pitch, for the context's transformation given at construction.
//
// cairo shares a scaled font between all who ask for the same one and locks it while it draws
// with it, so painters on different threads would wait for each other. Each thread's PDF
// painter takes its own `fontVariant`: font options that change nothing in a PDF keep the
// fonts apart. A painter with `ownGlyphs` lays the glyphs onto a grey A8 picture itself.
class SheetPainter {
 public:
  SheetPainter(const PageSetup& setup, const cairo_matrix_t& deviceMatrix, int fontVariant = 0,
               bool ownGlyphs = false);
  ~SheetPainter();
  SheetPainter(const SheetPainter&) = delete;
  SheetPainter& operator=(const SheetPainter&) = delete;

  void paint(cairo_t* cr, const Sheet& sheet);

 private:
  struct Face {
    cairo_font_face_t* face = nullptr;
    unsigned long glyphs[256] = {};
    double advance = 0;    // of a glyph at size 1
    double capHeight = 0;  // of "H" at size 1
  };
  struct SizedFont {
    std::uint32_t key;
    cairo_scaled_font_t* font;
  };
  struct Mask {
    int left = 0;  // pixels from the glyph's origin
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
  };
  static constexpr int glyphPhases = 4;  // positions within a pixel, each way

  void paintSheet(cairo_t* cr, const Sheet& sheet);
  cairo_scaled_font_t* fontFor(int faceIndex, bool script, std::int32_t advance);
  void flush(cairo_t* cr);
  const Mask& maskFor(unsigned long glyph, int phaseX, int phaseY);
  void compositeGlyphs(cairo_t* cr);

  PageLayout layout_;
  bool ownGlyphs_;
  cairo_matrix_t deviceMatrix_;  // sheet points to device
  cairo_font_options_t* options_;
  Face faces_[4];  // regular, bold, italic, bold italic
  std::vector<SizedFont> fonts_;
  double leftPoints_;
  cairo_scaled_font_t* pendingFont_ = nullptr;
  std::size_t pendingFontIndex_ = 0;
  std::size_t fontIndex_ = 0;  // of the font fontFor() gave last
  std::unordered_map<std::uint64_t, Mask> masks_;
  std::vector<cairo_glyph_t> pending_;
};

}  // namespace lptview
