// A vector PDF of all sheets, drawn with cairo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lptview/sheet_painter.h"

namespace lptview {

class OutputFile;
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

}  // namespace lptview
