/*
 * Turns sheets into a PDF in one of two ways, chosen at construction by drawing a probe document
 * and trying to parse it. If that works, runs of sheets are drawn into memory by worker painters,
 * and each finished document is handed to the assembler, which writes to the output's stream.
 * Otherwise a single cairo surface streams its bytes to the output file as sheets arrive. Either
 * way finish() must follow the last sheet, since it writes the end of the PDF.
 */
#include "lptview/pdf_writer.h"

#include <cairo-pdf.h>

#include <exception>
#include <stdexcept>

#include "lptview/cairo_check.h"
#include "lptview/ordered_drawing.h"
#include "lptview/output_file.h"
#include "lptview/pdf_assembly.h"

namespace lptview {

namespace {

// cairo sizes PDF surfaces in points, 72 to the inch: 8.5 inches gives 612.
double pagePoints(double inches) {
  return inches * 72.0;
}

// The output file and its first failure, which names the file and the reason where cairo's own
// status would not.
struct Writing {
  OutputFile& out;
  std::exception_ptr failure;

  void check(cairo_status_t status, const std::string& what) const {
    if (failure) std::rethrow_exception(failure);
    lptview::check(status, what);
  }
};

// Called from cairo's C code, which an exception must not unwind through: it is kept in the
// closure and rethrown by Writing::check once cairo has returned.
cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
  auto* writing = static_cast<Writing*>(closure);
  try {
    writing->out.write(data, length);
  } catch (const std::exception&) {
    if (!writing->failure) writing->failure = std::current_exception();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Draws sheets as one document in memory.
std::string drawDocument(SheetPainter& painter, PaperSize page, const std::vector<Sheet>& sheets) {
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      appendToString, &pdf, pagePoints(page.widthInches), pagePoints(page.lengthInches));
  cairo_t* cr = cairo_create(surface);
  for (const Sheet& sheet : sheets) {
    painter.paint(cr, sheet);
    cairo_show_page(cr);
  }
  // A context keeps its first error, so one look after the last sheet covers them all; it has to
  // come before the context is destroyed.
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the document into the string, so the surface's status counts only
  // from here on.
  cairo_surface_finish(surface);
  cairo_status_t written = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Checked only after both cairo objects are released, so that a throw here leaks neither.
  check(drawn, "drawing sheets");
  check(written, "writing sheets");
  return pdf;
}

// Independent of the number of threads, because the joined bytes depend on where the runs are
// split.
constexpr std::size_t sheetsPerDocument = 32;

}  // namespace

// One cairo document, drawn on the calling thread.
struct PdfWriter::Serial {
  // cairo holds this member's address as its closure, so a Serial must stay where it was built.
  Writing writing;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<SheetPainter> painter;
  bool finished = false;

  Serial(OutputFile& out, const PageSetup& setup, const std::string& title) : writing{out, {}} {
    surface = cairo_pdf_surface_create_for_stream(writeToOutput, &writing,
                                                  pagePoints(setup.page.widthInches),
                                                  pagePoints(setup.page.lengthInches));
    writing.check(cairo_surface_status(surface), "cannot write " + out.name());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "lptview");
    cr = cairo_create(surface);
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    painter = std::make_unique<SheetPainter>(setup, device);
  }
  ~Serial() {
    painter.reset();
    if (cr) cairo_destroy(cr);
    // Without an earlier finish() this still ends the document and calls writeToOutput; writing is
    // alive until the destructor's body is done.
    cairo_surface_destroy(surface);
  }
  void take(const Sheet& sheet) {
    painter->paint(cr, sheet);
    cairo_show_page(cr);
    writing.check(cairo_status(cr), "drawing sheet " + std::to_string(sheet.number));
  }
  void finish() {
    if (finished) return;
    // Set before the work, so a second call does nothing even when the first one threw.
    finished = true;
    cairo_destroy(cr);
    cr = nullptr;
    cairo_surface_finish(surface);
    writing.check(cairo_surface_status(surface), "cannot write " + writing.out.name());
  }
};

// Runs of sheets drawn as documents of their own, joined in order.
struct PdfWriter::Parallel {
  std::string title;
  OutputFile& out;
  PdfAssembler assembler;
  // Declared after the assembler its callback writes to, so that it is built later and destroyed
  // first.
  OrderedDrawing drawing;
  bool any = false;

  Parallel(OutputFile& output, const PageSetup& setup, std::string documentTitle, int threads,
           std::int64_t& drawn)
      : title(std::move(documentTitle)),
        out(output),
        assembler(output.stream(), output.name()),
        drawing(
            threads, sheetsPerDocument,
            [setup](int worker) {
              // A PDF context starts with the identity matrix, so a worker's painter can be made
              // before any surface exists.
              cairo_matrix_t identity;
              cairo_matrix_init_identity(&identity);
              return std::make_unique<SheetPainter>(setup, identity, worker);
            },
            [page = setup.page](SheetPainter& painter, const std::vector<Sheet>& sheets) {
              return drawDocument(painter, page, sheets);
            },
            [this, &drawn](std::string&& pdf, std::size_t sheets) {
              // Counted only once joined: a run whose document is refused adds nothing.
              assembler.addDocument(pdf);
              drawn += static_cast<std::int64_t>(sheets);
            }) {}

  void take(const Sheet& sheet) {
    any = true;
    drawing.add(sheet);
  }

  void finish() {
    // An input without sheets still gives one blank page, which counts as drawn.
    if (!any) drawing.add(Sheet{1, {}});
    // Must come before the assembler's finish, as the last runs are joined here and the page tree
    // has to list them.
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
    // The probe carries text, so that the trial document has more in it than a blank page. A
    // failure to draw it also selects the serial way.
    Sheet probe{1, {GlyphRun{0, 0, 72, 0, "probe"}}};
    parsePdf(drawDocument(painter, setup.page, {probe}));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

PdfWriter::PdfWriter(OutputFile& out, const PageSetup& setup, const std::string& title,
                     int threads) {
  if (joinable(setup)) {
    parallel_ = std::make_unique<Parallel>(out, setup, title, threads, drawn_);
  } else {
    serial_ = std::make_unique<Serial>(out, setup, title);
  }
}

// Defined here, where Serial and Parallel are complete types, as unique_ptr needs to delete them.
PdfWriter::~PdfWriter() = default;

void PdfWriter::takeSheet(const Sheet& sheet) {
  if (parallel_) {
    parallel_->take(sheet);
  } else {
    serial_->take(sheet);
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

}  // namespace lptview
