// Joins PDF documents, each a run of sheets drawn on its own, into one PDF, in order.
//
// cairo draws a PDF on one thread; drawing runs of sheets as separate documents on several
// threads and joining them here keeps a long stream from being limited by one core. Each
// document's objects are copied with their numbers moved past the ones before, its page tree
// becomes a child of the joined one, and its catalogue and information dictionary are dropped.
// Only what cairo writes is understood: a classic cross-reference table, generation 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace lptview {

class PdfAssembler {
 public:
  // Writes to `out`, which stays open and owned by the caller; `name` is the output's in
  // messages. Every write failure throws std::runtime_error ("cannot write NAME: why").
  PdfAssembler(std::FILE* out, std::string name);

  // Throws std::runtime_error when the document is not of the form described above; nothing
  // of it has been written then.
  void addDocument(std::string_view pdf);
  // Writes the page tree, the catalogue, the information dictionary and the cross-reference
  // table.
  void finish(const std::string& title, const std::string& producer);

  std::int64_t pages() const { return pages_; }

 private:
  void write(std::string_view bytes);
  [[noreturn]] void fail() const;
  std::int64_t startObject(std::int64_t number);

  std::FILE* out_;
  std::string name_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> objectOffsets_;  // by object number; 0 not yet written
  std::vector<std::int64_t> kids_;
  std::int64_t pages_ = 0;
};

// A document's objects, as found through its cross-reference table.
struct PdfObjectSpan {
  std::int64_t number;
  std::string_view text;  // from "N 0 obj" to the start of the next object
};

struct ParsedPdf {
  std::vector<PdfObjectSpan> objects;  // in number order, 1 to size - 1
  std::int64_t root = 0;
  std::int64_t info = 0;
  std::int64_t pageTree = 0;  // the catalogue's /Pages
  std::int64_t pageCount = 0;
};

// Throws std::runtime_error when the structure is not understood.
ParsedPdf parsePdf(std::string_view pdf);

// The text with every indirect reference "N G R" changed to "N+shift G R".
std::string shiftReferences(std::string_view text, std::int64_t shift);

}  // namespace lptview
