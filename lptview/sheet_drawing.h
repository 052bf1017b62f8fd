// Drawing sheets with cairo: a vector PDF of all sheets, or one PNG picture per sheet.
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

class OutputFile;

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

class OrderedDrawing;

class PdfWriter : public SheetSink {
 public:
  // With more than one thread, runs of sheets are drawn side by side as documents of their
  // own and joined in order. Writes to `out`, which the caller commits after finish().
  PdfWriter(OutputFile& out, const PageSetup& setup, const std::string& title, int threads);
  ~PdfWriter() override;
  void takeSheet(const Sheet& sheet) override;
  // Writes the end of the document; throws std::runtime_error when drawing or writing failed.
  void finish();
  // Whether the sheets were drawn on several threads.
  bool parallel() const;
  std::int64_t sheetsDrawn() const { return drawn_; }

 private:
  struct Serial;
  struct Parallel;
  std::unique_ptr<Serial> serial_;
  std::unique_ptr<Parallel> parallel_;
  std::int64_t drawn_ = 0;
};

class PngWriter : public SheetSink {
 public:
  // A stream of one sheet gives PATH itself; with more, PATH-0001.png, PATH-0002.png and so on.
  // PATH "-" is standard output, which takes a stream of one sheet only.
  PngWriter(const std::string& path, const PageSetup& setup, double dotsPerInch, int threads);
  ~PngWriter() override;
  void takeSheet(const Sheet& sheet) override;
  // Throws std::runtime_error when drawing or writing failed.
  void finish();
  std::int64_t sheetsDrawn() const { return drawn_; }

 private:
  std::string numberedPath(std::int64_t number) const;
  void saveFirst(bool atEnd);

  std::string path_;
  std::string stem_;
  std::unique_ptr<OrderedDrawing> drawing_;
  std::string first_;  // held until it is known whether it is the only one
  std::int64_t given_ = 0;
  std::int64_t drawn_ = 0;
};

}  // namespace lptview
