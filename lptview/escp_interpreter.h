// An ESC/P printer, minus the paper: bytes in, sheets of positioned glyph runs out.
//
// The paper is continuous. Forms (the printer's pages, set with ESC C) follow one another on
// it from the top of the first sheet, and the paper is cut into sheets at the paper length,
// whatever the form length; a form feed only moves to the next top of form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lptview/page_model.h"

namespace lptview {

struct PrinterOptions {
  PaperSize paper = letterPaper;
  // 24-pin ESC/P2 printers count ESC A in 1/60 inch and ESC 3 in 1/180; 9-pin ones in 1/72
  // and 1/216.
  bool escp2 = false;
};

class EscpInterpreter {
 public:
  EscpInterpreter(const PrinterOptions& options, SheetSink& sink);

  // Bytes may arrive in pieces of any size; a sequence may be split between two calls.
  void feed(const std::uint8_t* data, std::size_t size);
  // The end of the stream: hands over the sheets still open. A stream that prints nothing
  // still gives one blank sheet.
  void finish();

  std::int64_t sheetsDelivered() const { return sheetsDelivered_; }
  // After finish(): how the end of the stream cut a sequence off, such as "it ends in a lone
  // ESC"; empty when the stream ended between sequences.
  const std::string& cutShort() const { return cutShort_; }
  // Sequences skipped without effect, by name ("ESC x", "ESC (t", "ESC 0x91"): the ones this
  // printer does not document, and the documented ones this preview does not draw.
  const std::map<std::string, std::int64_t>& unknownSequences() const { return unknown_; }
  const std::map<std::string, std::int64_t>& undrawnSequences() const { return undrawn_; }

 private:
  enum class Pitch : std::uint8_t { pica, elite, fifteen };
  static constexpr std::int32_t printableWidth = 8 * unitsPerInchAcross;  // 80 columns of pica

  void reset();
  bool isPrintable(std::uint8_t b) const;
  void printableSpan(const std::uint8_t* data, std::size_t size);
  void putCodes(const std::uint8_t* codes, std::size_t count, std::uint8_t extraStyle);
  void control(std::uint8_t byte);
  // Returns false while the sequence in command_ needs more bytes.
  bool command();
  // The escape sequences, by the byte after ESC: how long each is and what it does.
  struct Commands;
  void skipPayload(std::size_t bytes);
  std::string commandName() const;
  void noteCutShort();

  void carriageReturn();
  void lineFeed();
  void moveDown(std::int64_t units);
  void formFeed();
  void commitLine();
  void placeRun(const GlyphRun& run);
  void deliverFirstOpenSheet();
  void deliverPassedSheets();
  Sheet& openSheet(std::int64_t index);

  std::int32_t characterWidth() const;  // with condensed, double width and extra spacing
  std::int32_t cellPitch() const;       // the pitch alone: tab and margin columns count in it
  std::uint8_t style() const;

  void noteUnknown(const std::string& name) { ++unknown_[name]; }
  void noteUndrawn(const std::string& name) { ++undrawn_[name]; }

  PrinterOptions options_;
  SheetSink& sink_;
  std::int64_t paperLength_;  // 1/1080 inch, rounded

  // Settings that ESC @ restores.
  Pitch pitch_ = Pitch::pica;
  bool condensed_ = false;
  bool doubleWidth_ = false;
  bool doubleWidthLine_ = false;  // SO: until the end of the line
  bool bold_ = false;
  bool doubleStrike_ = false;
  bool italic_ = false;
  bool underline_ = false;
  int script_ = 0;  // 0 none, 1 superscript, 2 subscript
  bool italicTable_ = false;
  std::int32_t extraSpace_ = 0;
  std::int32_t leftMargin_ = 0;
  std::int32_t rightMargin_ = 0;
  std::vector<std::int32_t> tabStops_;
  std::int64_t lineSpacing_ = 0;
  std::int64_t formLength_ = 0;
  std::int64_t skipOverPerforation_ = 0;

  // Where the head is.
  std::int32_t x_ = 0;
  std::int64_t y_ = 0;
  std::int64_t formTop_ = 0;

  // The line not yet printed, committed to the sheets at CR and at each vertical move (CAN
  // drops it).
  std::vector<GlyphRun> line_;
  std::deque<Sheet> open_;  // sheets firstOpen_, firstOpen_ + 1, ...
  std::int64_t firstOpen_ = 0;
  std::int64_t sheetsDelivered_ = 0;

  // A sequence in progress, and payload bytes still to be skipped.
  std::vector<std::uint8_t> command_;
  std::size_t payloadLeft_ = 0;
  std::size_t payloadSize_ = 0;
  std::string payloadOf_;  // the sequence the payload belongs to
  std::string cutShort_;
  // Run-length coded raster data (ESC . 1) is skipped by decoding its counts.
  bool rasterActive_ = false;
  std::int64_t rasterLeft_ = 0;  // decoded bytes still to come
  int rasterPass_ = 0;           // bytes to pass before the next count byte
  // User-defined characters of a 24-pin printer (ESC &) carry a size in each header.
  std::int64_t userCharsLeft_ = 0;
  std::vector<std::uint8_t> userCharHeader_;

  std::map<std::string, std::int64_t> unknown_;
  std::map<std::string, std::int64_t> undrawn_;
};

}  // namespace lptview
