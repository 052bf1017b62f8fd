// One PNG picture per sheet, drawn with cairo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lptview/sheet_painter.h"

namespace lptview {

class OrderedDrawing;
class PictureSet;

// The bytes of one picture of `page` at `dotsPerInch`, as it is drawn.
double pictureBytes(PaperSize page, double dotsPerInch);

class PngWriter : public SheetSink {
 public:
  // A stream of one sheet gives PATH itself; with more, PATH-0001.png, PATH-0002.png and so on,
  // put in place together at finish(), in place of the earlier output's pictures (see
  // PictureSet). PATH "-" is standard output, which takes a stream of one sheet only.
  PngWriter(const std::string& path, const PageSetup& setup, double dotsPerInch, int threads);
  ~PngWriter() override;
  void takeSheet(const Sheet& sheet) override;
  // Throws std::runtime_error when drawing or writing failed.
  void finish();
  std::int64_t sheetsDrawn() const { return drawn_; }

 private:
  void saveFirst(bool atEnd);

  std::string path_;
  std::unique_ptr<PictureSet> set_;  // none for standard output
  std::unique_ptr<OrderedDrawing> drawing_;
  std::string first_;  // held until it is known whether it is the only one
  std::int64_t given_ = 0;
  std::int64_t drawn_ = 0;
};

}  // namespace lptview
