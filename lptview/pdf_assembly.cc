/*
 * Joins PDF documents into one by renumbering their objects, with stream contents copied as they
 * are. parsePdf locates a document's objects through its cross-reference table, addDocument copies
 * them under shifted numbers, and finish writes a page tree over the documents' own trees, then
 * the catalogue, the information dictionary and the new table. Numbers 1 to 3 are reserved from
 * the start for those three objects, whose contents are known only at the end. Output has to pass
 * through write, since offset_ counts the bytes and objectOffsets_ records where each object
 * begins.
 */
#include "lptview/pdf_assembly.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lptview {

namespace {

constexpr std::int64_t pageTreeNumber = 1;
constexpr std::int64_t catalogNumber = 2;
constexpr std::int64_t infoNumber = 3;

bool isWhite(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool isDelimiter(char c) {
  // strchr also finds the null that ends its string, so '\0' has to be ruled out; isWhite counts
  // it instead.
  return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

[[noreturn]] void notUnderstood(const std::string& why) {
  throw std::runtime_error("unexpected PDF from cairo: " + why);
}

// The whole number at text[at...], moving `at` past it; -1 when there is none.
std::int64_t number(std::string_view text, std::size_t& at) {
  if (at >= text.size() || !isDigit(text[at])) return -1;
  std::int64_t n = 0;
  while (at < text.size() && isDigit(text[at])) {
    n = n * 10 + (text[at] - '0');
    // Tested at each digit, so n cannot overflow. `at` then stays inside the digits, and
    // shiftReferences copies the rest of such a number unchanged.
    if (n > (std::int64_t{1} << 40)) return -1;
    ++at;
  }
  return n;
}

void skipWhite(std::string_view text, std::size_t& at) {
  while (at < text.size() && isWhite(text[at])) ++at;
}

// The object number of "KEY N 0 R" in a dictionary's text.
std::int64_t referenceAfter(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return 0;
  at += key.size();
  skipWhite(text, at);
  std::int64_t n = number(text, at);
  // 0 can stand for "no reference" because object 0 heads the free list and is never a real
  // object.
  return n > 0 ? n : 0;
}

std::int64_t numberAfter(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return -1;
  at += key.size();
  skipWhite(text, at);
  return number(text, at);
}

// Where the stream keyword after an object's dictionary begins, or npos.
std::size_t streamKeyword(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find("stream", at)) != std::string_view::npos) {
    std::size_t before = at;
    while (before > 0 && isWhite(text[before - 1])) --before;
    std::size_t after = at + 6;
    // The word is also part of "endstream", so it counts only when a dictionary's '>' comes before
    // it, blanks aside, and a line end follows.
    if (before > 0 && text[before - 1] == '>' && after < text.size() &&
        (text[after] == '\n' || text[after] == '\r')) {
      return at;
    }
    at = after;
  }
  return std::string_view::npos;
}

std::string pdfString(const std::string& text) {
  std::string out = "(";
  for (unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char octal[8];
      // Three digits in each case, so that a digit following in the text is not read as part of
      // the escape: byte 0xE9 becomes \351.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ")";
}

}  // namespace

// Copies the text, adding shift to the object number wherever "N G R" stands. With shift 3,
// "/Length 12 /Font 4 0 R" becomes "/Length 12 /Font 7 0 R": no second number follows the 12, so
// it stays.
std::string shiftReferences(std::string_view text, std::int64_t shift) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A number has to begin after a blank or a delimiter; the 1 of a name such as /F1 is no object
    // number.
    bool starts = isDigit(c) && (i == 0 || isWhite(text[i - 1]) || isDelimiter(text[i - 1]));
    if (starts) {
      std::size_t at = i;
      std::int64_t object = number(text, at);
      std::size_t afterObject = at;
      if (object >= 0 && at < text.size() && text[at] == ' ') {
        ++at;
        std::size_t generationAt = at;
        std::int64_t generation = number(text, at);
        if (generation >= 0 && at + 1 < text.size() && text[at] == ' ' && text[at + 1] == 'R' &&
            (at + 2 == text.size() || isWhite(text[at + 2]) || isDelimiter(text[at + 2]))) {
          out += std::to_string(object + shift);
          out += ' ';
          out.append(text.substr(generationAt, at - generationAt));
          out += " R";
          i = at + 2;
          continue;
        }
      }
      // Only the first number is passed over, since the next may itself begin a reference: in "[0
      // 5 0 R]" the 0 fails the test and the 5 is then tried.
      out.append(text.substr(i, afterObject - i));
      i = afterObject;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Reads from the end: the last startxref gives the table, and the table gives the objects. Only a
// plain table in one section starting at object 0 is accepted; anything else throws rather than
// being copied wrongly.
ParsedPdf parsePdf(std::string_view pdf) {
  std::size_t start = pdf.rfind("startxref");
  if (start == std::string_view::npos) notUnderstood("no startxref");
  std::size_t at = start + 9;
  skipWhite(pdf, at);
  std::int64_t xref = number(pdf, at);
  if (xref < 0 || static_cast<std::size_t>(xref) >= pdf.size() ||
      pdf.substr(static_cast<std::size_t>(xref), 4) != "xref") {
    notUnderstood("no cross-reference table");
  }
  at = static_cast<std::size_t>(xref) + 4;
  skipWhite(pdf, at);
  std::int64_t first = number(pdf, at);
  skipWhite(pdf, at);
  std::int64_t count = number(pdf, at);
  skipWhite(pdf, at);
  if (first != 0 || count < 2) notUnderstood("cross-reference table not starting at 0");
  // Entries are 20 bytes each, so entry k is found at k * 20 without scanning. The limit in number
  // keeps this product from overflowing.
  if (at + static_cast<std::size_t>(count) * 20 > pdf.size()) notUnderstood("short table");

  struct Entry {
    std::int64_t number;
    std::size_t offset;
  };
  std::vector<Entry> entries;
  for (std::int64_t k = 0; k < count; ++k) {
    // In "0000000015 00000 n" the offset ends at p = 10, the generation runs from 11 to 16, and
    // the type letter is at 17.
    std::string_view line = pdf.substr(at + static_cast<std::size_t>(k) * 20, 20);
    std::size_t p = 0;
    std::int64_t offset = number(line, p);
    ++p;
    std::int64_t generation = number(line, p);
    ++p;
    if (offset < 0 || generation < 0 || p >= line.size()) notUnderstood("bad table entry");
    if (k == 0) continue;
    if (line[p] != 'n') continue;  // a free entry
    if (generation != 0) notUnderstood("generation other than 0");
    if (static_cast<std::size_t>(offset) >= static_cast<std::size_t>(xref)) {
      notUnderstood("object after the table");
    }
    entries.push_back({k, static_cast<std::size_t>(offset)});
  }
  std::size_t trailerAt = pdf.find("trailer", at);
  if (trailerAt == std::string_view::npos || trailerAt > start) notUnderstood("no trailer");
  std::string_view trailer = pdf.substr(trailerAt, start - trailerAt);

  ParsedPdf parsed;
  parsed.root = referenceAfter(trailer, "/Root");
  parsed.info = referenceAfter(trailer, "/Info");
  if (parsed.root == 0) notUnderstood("no catalogue");
  if (numberAfter(trailer, "/Size") != count) notUnderstood("table size differs from /Size");

  // The table gives no lengths, so an object is taken to reach to the next one in file order, and
  // the last to the table. Offsets 15 and 90 with the table at 200 give 75 and 110 bytes.
  std::vector<Entry> byOffset = entries;
  std::sort(byOffset.begin(), byOffset.end(),
            [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  for (std::size_t k = 0; k < byOffset.size(); ++k) {
    std::size_t end =
        k + 1 < byOffset.size() ? byOffset[k + 1].offset : static_cast<std::size_t>(xref);
    std::string_view text = pdf.substr(byOffset[k].offset, end - byOffset[k].offset);
    std::string header = std::to_string(byOffset[k].number) + " 0 obj";
    if (text.substr(0, header.size()) != header) notUnderstood("object not where listed");
    parsed.objects.push_back({byOffset[k].number, text});
  }
  // Back in number order: addDocument walks the objects in step with a counter and takes the
  // highest number from the last.
  std::sort(parsed.objects.begin(), parsed.objects.end(),
            [](const PdfObjectSpan& a, const PdfObjectSpan& b) { return a.number < b.number; });

  // A number that is not listed, such as the 0 of a missing reference, gives an empty text, which
  // then fails the checks below.
  auto find = [&](std::int64_t n) -> std::string_view {
    for (const PdfObjectSpan& o : parsed.objects) {
      if (o.number == n) return o.text;
    }
    return {};
  };
  std::string_view catalog = find(parsed.root);
  if (catalog.find("/Catalog") == std::string_view::npos) notUnderstood("root not a catalogue");
  parsed.pageTree = referenceAfter(catalog, "/Pages");
  std::string_view tree = find(parsed.pageTree);
  if (tree.find("/Type /Pages") == std::string_view::npos) notUnderstood("no page tree");
  // addDocument inserts a /Parent of its own, and a dictionary must not hold the key twice.
  if (tree.find("/Parent") != std::string_view::npos) notUnderstood("page tree has a parent");
  parsed.pageCount = numberAfter(tree, "/Count");
  if (parsed.pageCount < 0) notUnderstood("page tree without /Count");
  return parsed;
}

PdfAssembler::PdfAssembler(std::FILE* out, std::string name)
    : out_(out), name_(std::move(name)), objectOffsets_(infoNumber + 1, 0) {
  // The second line is a comment of bytes above 0x7F, the usual sign to other programs that the
  // file is binary.
  write("%PDF-1.5\n%\xb5\xed\xae\xfb\n");
}

void PdfAssembler::write(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
    fail();
  }
  offset_ += bytes.size();
}

std::int64_t PdfAssembler::startObject(std::int64_t number) {
  if (static_cast<std::size_t>(number) >= objectOffsets_.size()) {
    objectOffsets_.resize(static_cast<std::size_t>(number) + 1, 0);
  }
  // Taken before the header is written, as the table must point at the object's number.
  objectOffsets_[static_cast<std::size_t>(number)] = offset_;
  write(std::to_string(number) + " 0 obj\n");
  return number;
}

void PdfAssembler::addDocument(std::string_view pdf) {
  ParsedPdf parsed = parsePdf(pdf);
  // The first document finds slots 0 to 3, so shift is 3 and its object 1 becomes 4. If its
  // highest number is 10, that becomes 13, and the next document starts at 14.
  std::int64_t shift = static_cast<std::int64_t>(objectOffsets_.size()) - 1;
  std::int64_t highest = parsed.objects.empty() ? 0 : parsed.objects.back().number;
  std::size_t next = 0;
  for (std::int64_t n = 1; n <= highest; ++n) {
    const PdfObjectSpan* object = nullptr;
    if (next < parsed.objects.size() && parsed.objects[next].number == n) {
      object = &parsed.objects[next++];
    }
    startObject(n + shift);
    // Gaps and the document's own catalogue and information dictionary become null objects. Each
    // number thus gets an offset, which finish needs because it lists them all as in use.
    if (object == nullptr || n == parsed.root || n == parsed.info) {
      write("null\nendobj\n");
      continue;
    }
    std::string_view text = object->text;
    std::size_t body = text.find("obj") + 3;
    std::size_t stream = streamKeyword(text);
    std::string_view dictionary =
        text.substr(body, (stream == std::string_view::npos ? text.size() : stream) - body);
    // Only the part before the stream is rewritten: stream data may hold bytes that look like a
    // reference, and its length must not change.
    std::string shifted = shiftReferences(dictionary, shift);
    if (n == parsed.pageTree) {
      std::size_t open = shifted.find("<<");
      shifted.insert(open + 2, " /Parent " + std::to_string(pageTreeNumber) + " 0 R");
    }
    while (!shifted.empty() && isWhite(shifted.front())) shifted.erase(0, 1);
    write(shifted);
    if (stream != std::string_view::npos) write(text.substr(stream));
  }
  // The document's tree becomes one kid of the common tree, whose /Count is the sum of the pages
  // below it.
  kids_.push_back(parsed.pageTree + shift);
  pages_ += parsed.pageCount;
}

void PdfAssembler::finish(const std::string& title, const std::string& producer) {
  startObject(pageTreeNumber);
  std::string tree = "<< /Type /Pages\n   /Kids [";
  for (std::int64_t kid : kids_) {
    tree += ' ';
    tree += std::to_string(kid);
    tree += " 0 R";
  }
  tree += " ]\n   /Count " + std::to_string(pages_) + "\n>>\nendobj\n";
  write(tree);
  startObject(catalogNumber);
  write("<< /Type /Catalog\n   /Pages " + std::to_string(pageTreeNumber) + " 0 R\n>>\nendobj\n");
  startObject(infoNumber);
  write("<< /Title " + pdfString(title) + "\n   /Creator (lptview)\n   /Producer " +
        pdfString(producer) + "\n>>\nendobj\n");

  // Noted before the table is written, since startxref must give the table's own position.
  std::uint64_t xref = offset_;
  std::string table = "xref\n0 " + std::to_string(objectOffsets_.size()) + "\n";
  table += "0000000000 65535 f \n";
  char entry[32];
  for (std::size_t n = 1; n < objectOffsets_.size(); ++n) {
    // The blank before the line end brings the entry to the 20 bytes the format demands: 10 + 1 +
    // 5 + 1 + 1 + 2.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(objectOffsets_[n]));
    table += entry;
  }
  table += "trailer\n<< /Size " + std::to_string(objectOffsets_.size()) + "\n   /Root " +
           std::to_string(catalogNumber) + " 0 R\n   /Info " + std::to_string(infoNumber) +
           " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  write(table);
  // Buffered bytes may fail only now. The stream is flushed but left open for its owner to close.
  if (std::fflush(out_) != 0) fail();
}

void PdfAssembler::fail() const {
  throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(errno));
}

}  // namespace lptview
