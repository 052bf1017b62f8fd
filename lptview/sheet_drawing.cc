#include "lptview/sheet_drawing.h"

#include <cairo-pdf.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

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

}  // namespace

SheetPainter::SheetPainter(PaperSize paper, const cairo_matrix_t& deviceMatrix, int fontVariant)
    : deviceMatrix_(deviceMatrix),
      options_(cairo_font_options_create()),
      leftPoints_((paper.widthInches - printableInches) / 2 * 72.0) {
  // Glyphs stand on the pitch grid exactly: no hinting may move them.
  cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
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
    face.face = cairo_toy_font_face_create(
        fontFamily, (f & 2) ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
        (f & 1) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_matrix_t unit;
    cairo_matrix_init_identity(&unit);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_scaled_font_t* font = cairo_scaled_font_create(face.face, &unit, &identity, options_);
    check(cairo_scaled_font_status(font), "font " + std::string(fontFamily));
    for (int code = 0x20; code < 0x100; ++code) {
      std::string text = code < 0x80 ? std::string(1, static_cast<char>(code))
                                     : std::string(upperHalf[code - 0x80]);
      cairo_glyph_t* glyphs = nullptr;
      int count = 0;
      if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.data(), static_cast<int>(text.size()),
                                           &glyphs, &count, nullptr, nullptr,
                                           nullptr) == CAIRO_STATUS_SUCCESS &&
          count == 1) {
        face.glyphs[code] = glyphs[0].index;
      }
      cairo_glyph_free(glyphs);
    }
    cairo_text_extents_t extents;
    cairo_glyph_t h{face.glyphs[static_cast<unsigned char>('H')], 0, 0};
    cairo_scaled_font_glyph_extents(font, &h, 1, &extents);
    face.advance = extents.x_advance;
    face.capHeight = -extents.y_bearing;
    cairo_scaled_font_destroy(font);
    if (face.advance <= 0 || face.capHeight <= 0) {
      throw std::runtime_error("font " + std::string(fontFamily) + " has no usable glyphs");
    }
  }
}

SheetPainter::~SheetPainter() {
  for (SizedFont& f : fonts_) cairo_scaled_font_destroy(f.font);
  for (Face& face : faces_) cairo_font_face_destroy(face.face);
  cairo_font_options_destroy(options_);
}

cairo_scaled_font_t* SheetPainter::fontFor(int faceIndex, bool script, std::int32_t advance) {
  std::uint32_t key = (static_cast<std::uint32_t>(advance) << 3) |
                      (static_cast<std::uint32_t>(script) << 2) |
                      static_cast<std::uint32_t>(faceIndex);
  for (const SizedFont& f : fonts_) {
    if (f.key == key) return f.font;
  }
  const Face& face = faces_[faceIndex];
  double em = capPoints / face.capHeight * (script ? scriptScale : 1.0);
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, pointsAcross(advance) / face.advance, em);
  cairo_scaled_font_t* font =
      cairo_scaled_font_create(face.face, &matrix, &deviceMatrix_, options_);
  check(cairo_scaled_font_status(font), "font");
  fonts_.push_back({key, font});
  return font;
}

void SheetPainter::flush(cairo_t* cr) {
  if (pending_.empty()) return;
  cairo_set_scaled_font(cr, pendingFont_);
  cairo_show_glyphs(cr, pending_.data(), static_cast<int>(pending_.size()));
  pending_.clear();
}

void SheetPainter::paint(cairo_t* cr, const Sheet& sheet) {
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
    }
    double baseline = pointsDown(run.y) + capPoints * (script ? scriptScale : 1.0);
    if (run.style & styleSubscript) baseline += subscriptDrop;
    const unsigned long* glyphs = faces_[faceIndex].glyphs;
    double step = pointsAcross(run.advance);
    double x = leftPoints_ + pointsAcross(run.x);
    for (unsigned char code : run.codes) {
      if (code != 0x20 && code != 0xFF) pending_.push_back({glyphs[code], x, baseline});
      x += step;
    }
    if (run.style & styleUnderline) underlines = true;
  }
  flush(cr);
  if (!underlines) return;
  for (const GlyphRun& run : sheet.runs) {
    if (!(run.style & styleUnderline)) continue;
    bool script = (run.style & (styleSuperscript | styleSubscript)) != 0;
    double scale = script ? scriptScale : 1.0;
    double baseline = pointsDown(run.y) + capPoints * scale;
    if (run.style & styleSubscript) baseline += subscriptDrop;
    double x = leftPoints_ + pointsAcross(run.x);
    double width = pointsAcross(run.advance * static_cast<std::int64_t>(run.codes.size()));
    cairo_rectangle(cr, x, baseline + 1.0 * scale, width, 0.6 * scale);
  }
  cairo_fill(cr);
}

// One cairo document, drawn on the calling thread.
struct PdfWriter::Serial {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<SheetPainter> painter;
  bool finished = false;

  Serial(const std::string& path, PaperSize paper, const std::string& title) {
    surface =
        cairo_pdf_surface_create(path.c_str(), paper.widthInches * 72.0, paper.lengthInches * 72.0);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      std::string why = cairo_status_to_string(cairo_surface_status(surface));
      cairo_surface_destroy(surface);
      throw std::runtime_error("cannot write " + path + ": " + why);
    }
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "lptview");
    cr = cairo_create(surface);
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    painter = std::make_unique<SheetPainter>(paper, device);
  }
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
    if (finished) return;
    finished = true;
    cairo_destroy(cr);
    cr = nullptr;
    cairo_surface_finish(surface);
    check(cairo_surface_status(surface), "writing the PDF");
  }
};

namespace {

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws sheets as one document in memory.
std::string drawDocument(SheetPainter& painter, PaperSize paper, const std::vector<Sheet>& sheets) {
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      appendToString, &pdf, paper.widthInches * 72.0, paper.lengthInches * 72.0);
  cairo_t* cr = cairo_create(surface);
  for (const Sheet& sheet : sheets) {
    painter.paint(cr, sheet);
    cairo_show_page(cr);
  }
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t written = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  check(drawn, "drawing sheets");
  check(written, "writing sheets");
  return pdf;
}

constexpr std::size_t sheetsPerDocument = 32;

}  // namespace

// Runs of sheets drawn on worker threads, joined in order on the calling thread. At most a
// few runs per worker are in memory at once.
struct PdfWriter::Parallel {
  struct Batch {
    std::vector<Sheet> sheets;
    std::string pdf;
    std::exception_ptr error;
    bool done = false;
  };

  PaperSize paper;
  std::string title;
  std::FILE* out = nullptr;
  std::unique_ptr<PdfAssembler> assembler;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable batchDone;
  std::deque<std::shared_ptr<Batch>> toDraw;
  std::deque<std::shared_ptr<Batch>> toWrite;
  std::vector<Sheet> gathering;
  std::size_t maxInFlight;
  bool stopping = false;
  bool finished = false;
  std::int64_t batches = 0;

  Parallel(const std::string& path, PaperSize paperSize, std::string documentTitle, int threads)
      : paper(paperSize), title(std::move(documentTitle)) {
    out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    assembler = std::make_unique<PdfAssembler>(out);
    maxInFlight = static_cast<std::size_t>(threads) * 2;
    for (int t = 0; t < threads; ++t) workers.emplace_back([this, t] { work(t + 1); });
  }

  ~Parallel() {
    stop();
    if (out) std::fclose(out);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    workReady.notify_all();
    for (std::thread& t : workers) {
      if (t.joinable()) t.join();
    }
  }

  void work(int fontVariant) {
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    std::unique_ptr<SheetPainter> painter;
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex);
        workReady.wait(lock, [this] { return stopping || !toDraw.empty(); });
        if (toDraw.empty()) return;
        batch = toDraw.front();
        toDraw.pop_front();
      }
      try {
        if (!painter) painter = std::make_unique<SheetPainter>(paper, identity, fontVariant);
        batch->pdf = drawDocument(*painter, paper, batch->sheets);
      } catch (...) {
        batch->error = std::current_exception();
      }
      batch->sheets.clear();
      batch->sheets.shrink_to_fit();
      {
        std::lock_guard<std::mutex> lock(mutex);
        batch->done = true;
      }
      batchDone.notify_all();
    }
  }

  void submit() {
    auto batch = std::make_shared<Batch>();
    batch->sheets = std::move(gathering);
    gathering.clear();
    {
      std::lock_guard<std::mutex> lock(mutex);
      toDraw.push_back(batch);
      toWrite.push_back(batch);
    }
    ++batches;
    workReady.notify_one();
    writeDone(toWrite.size() >= maxInFlight ? toWrite.size() - maxInFlight + 1 : 0);
  }

  // Joins the finished runs at the head of the order, waiting for at least `atLeast` of them.
  void writeDone(std::size_t atLeast) {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (toWrite.empty()) return;
        if (atLeast > 0) {
          batchDone.wait(lock, [this] { return toWrite.front()->done; });
        } else if (!toWrite.front()->done) {
          return;
        }
        batch = toWrite.front();
        toWrite.pop_front();
      }
      if (atLeast > 0) --atLeast;
      if (batch->error) std::rethrow_exception(batch->error);
      assembler->addDocument(batch->pdf);
    }
  }

  void take(const Sheet& sheet) {
    gathering.push_back(sheet);
    if (gathering.size() >= sheetsPerDocument) submit();
  }

  void finish() {
    if (finished) return;
    finished = true;
    if (!gathering.empty() || batches == 0) {
      if (gathering.empty()) gathering.push_back(Sheet{1, {}});
      submit();
    }
    writeDone(toWrite.size());
    stop();
    assembler->finish(title, std::string("lptview with cairo ") + cairo_version_string());
    std::FILE* file = out;
    out = nullptr;
    if (std::fclose(file) != 0) {
      throw std::runtime_error(std::string("writing the PDF: ") + std::strerror(errno));
    }
  }
};

namespace {

// Whether documents cairo draws here can be joined: this cairo may write them otherwise.
bool joinable(PaperSize paper) {
  try {
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    SheetPainter painter(paper, identity);
    Sheet probe{1, {GlyphRun{0, 0, 72, 0, "probe"}}};
    parsePdf(drawDocument(painter, paper, {probe}));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

PdfWriter::PdfWriter(const std::string& path, PaperSize paper, const std::string& title,
                     int threads) {
  if (threads > 1 && joinable(paper)) {
    parallel_ = std::make_unique<Parallel>(path, paper, title, threads);
  } else {
    serial_ = std::make_unique<Serial>(path, paper, title);
  }
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::takeSheet(const Sheet& sheet) {
  if (parallel_) {
    parallel_->take(sheet);
  } else {
    serial_->take(sheet);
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

PngWriter::PngWriter(const std::string& path, PaperSize paper, double dotsPerInch)
    : path_(path),
      stem_(path.size() > 4 ? path.substr(0, path.size() - 4) : path),
      paper_(paper),
      dotsPerInch_(dotsPerInch),
      width_(static_cast<int>(std::lround(paper.widthInches * dotsPerInch))),
      height_(static_cast<int>(std::lround(paper.lengthInches * dotsPerInch))) {
  cairo_matrix_t device;
  cairo_matrix_init_scale(&device, dotsPerInch / 72.0, dotsPerInch / 72.0);
  painter_ = std::make_unique<SheetPainter>(paper, device);
}

PngWriter::~PngWriter() = default;

std::string PngWriter::numberedPath(std::int64_t number) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04lld.png", static_cast<long long>(number));
  return stem_ + suffix;
}

void PngWriter::takeSheet(const Sheet& sheet) {
  ++sheets_;
  if (sheets_ == 2) {
    // More than one sheet after all: the first picture takes its number too.
    std::string first = numberedPath(1);
    if (std::rename(path_.c_str(), first.c_str()) != 0) {
      throw std::runtime_error("cannot rename " + path_ + " to " + first);
    }
    written_[0] = first;
  }
  std::string target = sheets_ == 1 ? path_ : numberedPath(sheets_);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, dotsPerInch_ / 72.0, dotsPerInch_ / 72.0);
  painter_->paint(cr, sheet);
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_status_t saved =
      drawn == CAIRO_STATUS_SUCCESS ? cairo_surface_write_to_png(surface, target.c_str()) : drawn;
  cairo_surface_destroy(surface);
  check(saved, "cannot write " + target);
  written_.push_back(target);
}

void PngWriter::finish() {}

}  // namespace lptview
