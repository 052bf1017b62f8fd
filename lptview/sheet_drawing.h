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
class SheetPainter {
 public:
  SheetPainter(PaperSize paper, const cairo_matrix_t& deviceMatrix);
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
  // Throws std::runtime_error when the file cannot be made.
  PdfWriter(const std::string& path, PaperSize paper, const std::string& title);
  ~PdfWriter() override;
  void takeSheet(const Sheet& sheet) override;
  // Writes the end of the file; throws std::runtime_error when writing failed.
  void finish();

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::unique_ptr<SheetPainter> painter_;
  bool finished_ = false;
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
