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
  // Runs of sheets are drawn as documents of their own on `threads` threads, side by side, and
  // joined in order, so that the bytes are the same whatever the number of threads; only a
  // cairo whose documents cannot be joined draws one document on the calling thread. Writes
  // to `out`, which the caller commits after finish().
  PdfWriter(OutputFile& out, const PageSetup& setup, const std::string& title, int threads);
  ~PdfWriter() override;
  void takeSheet(const Sheet& sheet) override;
  // Writes the end of the document; throws std::runtime_error when drawing or writing failed.
  void finish();
  std::int64_t sheetsDrawn() const { return drawn_; }

 private:
  struct Serial;
  struct Parallel;
  std::unique_ptr<Serial> serial_;
  std::unique_ptr<Parallel> parallel_;
  std::int64_t drawn_ = 0;
};

}  // namespace lptview
