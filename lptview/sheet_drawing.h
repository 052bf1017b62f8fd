// Drawing sheets with cairo: a vector PDF of all sheets, or one PNG picture per sheet.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lptview/page_model.h"

namespace lptview {

// Paints one sheet on a cairo context whose user space is the sheet in points. Fonts are made
// once per face, size and pitch, for the context's transformation given at construction.
//
// cairo shares a scaled font between all who ask for the same one and locks it while it draws
// with it, so painters on different threads would wait for each other. Each thread's painter
// takes its own `fontVariant`: font options that change nothing in a PDF keep the fonts apart.
class SheetPainter {
 public:
  SheetPainter(PaperSize paper, const cairo_matrix_t& deviceMatrix, int fontVariant = 0);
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

  cairo_scaled_font_t* fontFor(int faceIndex, bool script, std::int32_t advance);
  void flush(cairo_t* cr);

  cairo_matrix_t deviceMatrix_;
  cairo_font_options_t* options_;
  Face faces_[4];  // regular, bold, italic, bold italic
  std::vector<SizedFont> fonts_;
  double leftPoints_;
  cairo_scaled_font_t* pendingFont_ = nullptr;
  std::vector<cairo_glyph_t> pending_;
};

class PdfWriter : public SheetSink {
 public:
  // Throws std::runtime_error when the file cannot be made. With more than one thread, runs
  // of sheets are drawn side by side as documents of their own and joined in order.
  PdfWriter(const std::string& path, PaperSize paper, const std::string& title, int threads);
  ~PdfWriter() override;
  void takeSheet(const Sheet& sheet) override;
  // Writes the end of the file; throws std::runtime_error when drawing or writing failed.
  void finish();
  // Whether the sheets were drawn on several threads.
  bool parallel() const;

 private:
  struct Serial;
  struct Parallel;
  std::unique_ptr<Serial> serial_;
  std::unique_ptr<Parallel> parallel_;
};

class PngWriter : public SheetSink {
 public:
  // A stream of one sheet gives PATH itself; with more, PATH-0001.png, PATH-0002.png and so on.
  PngWriter(const std::string& path, PaperSize paper, double dotsPerInch);
  ~PngWriter() override;
  void takeSheet(const Sheet& sheet) override;
  void finish();
  std::vector<std::string> written() const { return written_; }

 private:
  std::string numberedPath(std::int64_t number) const;

  std::string path_;
  std::string stem_;
  PaperSize paper_;
  double dotsPerInch_;
  int width_;
  int height_;
  std::unique_ptr<SheetPainter> painter_;
  std::vector<std::string> written_;
  std::int64_t sheets_ = 0;
};

}  // namespace lptview
