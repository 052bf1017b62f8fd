/*
 * Builds small PDFs by hand, joins them with PdfAssembler and reads the result back with parsePdf.
 * Both joined inputs use the same object numbers, so the assembler has to move them apart. The
 * main test then follows references from the joined page tree down to each page's stream, length
 * and font. The other tests cover which numbers count as references, refusal of malformed input
 * and the message of a failed write.
 */
#include "lptview/pdf_assembly.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace lptview {
namespace {

using namespace std::string_literals;

// A document laid out as cairo writes one: numbered objects, a classic table, a trailer.
std::string document(const std::map<int, std::string>& objects, int root, int info) {
  std::string pdf = "%PDF-1.5\n%\xb5\xed\xae\xfb\n";
  std::map<int, std::size_t> offsets;
  for (const auto& [number, body] : objects) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  int size = objects.rbegin()->first + 1;
  pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  // The numbers must run from 1 without gaps: a missing one would get offset 0 here, which points
  // at the header.
  for (int n = 1; n < size; ++n) {
    char entry[32];
    // A classic entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter, a
    // space and the newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(size) + "\n   /Root " + std::to_string(root) +
         " 0 R\n   /Info " + std::to_string(info) + " 0 R\n>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// One page whose content stream holds bytes that look like PDF syntax.
std::string onePage(const std::string& content) {
  // The stream's length is an object of its own, so it is reached through a reference that must
  // move too. It leaves out the newline before endstream: content "x" has length 1.
  return document(
      {
          {1, "<< /Type /Pages\n   /Kids [ 2 0 R ]\n   /Count 1\n>>"},
          {2,
           "<< /Type /Page % 1\n   /Parent 1 0 R\n   /Contents 3 0 R\n"
           "   /Resources << /Font << /f-0-0 4 0 R >> >>\n>>"},
          {3, "<< /Length 5 0 R\n>>\nstream\n" + content + "\nendstream"},
          {4, "<< /Type /Font /Widths [ 0 0 602 0 602 ] >>"},
          {5, "   " + std::to_string(content.size())},
          {6, "<< /Producer (cairo) >>"},
          {7, "<< /Type /Catalog\n   /Pages 1 0 R\n>>"},
      },
      7, 6);
}

// An absent number gives an empty view, in which the callers' searches find nothing.
std::string_view objectText(const ParsedPdf& pdf, std::int64_t number) {
  for (const PdfObjectSpan& o : pdf.objects) {
    if (o.number == number) return o.text;
  }
  return {};
}

// stoll skips leading spaces and stops after the digits: "/Kids [ 2 0 R" read past "/Kids [" gives
// 2. A missing key gives 0, which is no object's number.
std::int64_t referenceAfter(std::string_view text, const std::string& key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return 0;
  return std::stoll(std::string(text.substr(at + key.size())));
}

TEST(PdfReferences, OnlyIndirectReferencesMove) {
  // With a shift of 3, 7 becomes 10, so the text may grow. In "[ 7 12 0 R ]" only the 12 starts a
  // reference; "12 0 Rx" and "/Name12 0 R" stay, as the R or the digits belong to a longer token.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/f-0-0 6 0 R", "/f-0-0 9 0 R"},
      {"/Kids [ 2 0 R 7 0 R ]", "/Kids [ 5 0 R 10 0 R ]"},
      {"/Length 5 0 R>>", "/Length 8 0 R>>"},
      {"/Widths [ 0 0 602 0 602 ]", "/Widths [ 0 0 602 0 602 ]"},
      {"/FontBBox [ -558 -374 717 1028 ]", "/FontBBox [ -558 -374 717 1028 ]"},
      {"[ 7 12 0 R ]", "[ 7 15 0 R ]"},
      {"/Type /Page % 1\n", "/Type /Page % 1\n"},
      {"/a0 << /CA 1 /ca 1 >>", "/a0 << /CA 1 /ca 1 >>"},
      {"12 0 Rx", "12 0 Rx"},
      {"/Name12 0 R", "/Name12 0 R"},
  };
  for (const Case& c : cases) EXPECT_EQ(shiftReferences(c.in, 3), c.out) << c.in;
}

TEST(PdfAssembly, DocumentsBecomeOneWithTheirPagesInOrder) {
  // The s suffix keeps the NUL byte, at which the string would otherwise end.
  std::string first = "BT (1 0 R endobj) Tj ET\nstream\n\x00\xff"s;
  std::string second = "BT (2 0 R) Tj ET";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  PdfAssembler assembler(file, "joined.pdf");
  assembler.addDocument(onePage(first));
  assembler.addDocument(onePage(second));
  assembler.finish("my (spool) file", "test");
  EXPECT_EQ(assembler.pages(), 2);

  std::string joined;
  std::rewind(file);
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) joined.append(block, got);
  std::fclose(file);

  ParsedPdf pdf = parsePdf(joined);
  EXPECT_EQ(pdf.pageCount, 2);
  std::string_view tree = objectText(pdf, pdf.pageTree);
  std::size_t kids = tree.find("/Kids [");
  ASSERT_NE(kids, std::string_view::npos);
  std::int64_t firstKid = referenceAfter(tree, "/Kids [");
  // In "/Kids [ 4 0 R 11 0 R ]" the text past the first R is " 11 0 R ]", which reads as 11.
  std::int64_t secondKid = std::stoll(std::string(tree.substr(tree.find("R", kids) + 1)));
  const std::string* contents[] = {&first, &second};
  std::int64_t kidsFound[] = {firstKid, secondKid};
  for (int k = 0; k < 2; ++k) {
    std::string_view subtree = objectText(pdf, kidsFound[k]);
    // Each input's page tree hangs below the joined one, while its page still names that subtree
    // as parent.
    EXPECT_EQ(referenceAfter(subtree, "/Parent "), pdf.pageTree);
    std::string_view page = objectText(pdf, referenceAfter(subtree, "/Kids [ "));
    ASSERT_NE(page.find("/Type /Page"), std::string_view::npos);
    EXPECT_EQ(referenceAfter(page, "/Parent "), kidsFound[k]);
    std::string_view stream = objectText(pdf, referenceAfter(page, "/Contents "));
    // The stream's bytes pass unchanged, whatever they look like.
    EXPECT_NE(stream.find("stream\n" + *contents[k] + "\nendstream"), std::string_view::npos);
    std::string_view length = objectText(pdf, referenceAfter(stream, "/Length "));
    EXPECT_NE(length.find(std::to_string(contents[k]->size())), std::string_view::npos);
    std::string_view font = objectText(pdf, referenceAfter(page, "/f-0-0 "));
    EXPECT_NE(font.find("/Type /Font"), std::string_view::npos);
  }
  EXPECT_NE(joined.find("/Title (my \\(spool\\) file)"), std::string::npos);
  EXPECT_EQ(joined.find("/Producer (cairo)"), std::string::npos) << "old information dropped";
}

TEST(PdfAssembly, WhatItDoesNotKnowIsRefusedBeforeAnythingIsWritten) {
  std::string good = onePage("x");
  std::string generation = good;
  // Searching from the table on finds object 1's entry, whose generation becomes 1.
  std::size_t entry = generation.find("00000 n", generation.find("xref"));
  generation.replace(entry, 5, "00001");
  std::string noTable = good.substr(0, good.find("xref")) + "startxref\n0\n%%EOF\n";
  std::string cases[] = {generation, noTable, "not a pdf", good.substr(0, good.size() / 2)};
  for (const std::string& pdf : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      PdfAssembler assembler(file, "joined.pdf");
      // Taken after construction, as the constructor already writes the header.
      long before = std::ftell(file);
      EXPECT_THROW(assembler.addDocument(pdf), std::runtime_error);
      std::fflush(file);
      EXPECT_EQ(std::ftell(file), before);
    }
    std::fclose(file);
  }
}

TEST(PdfAssembly, AFailedWriteNamesTheOutputAndTheReason) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Every write to /dev/full fails with ENOSPC; without a buffer the error comes up in the
  // constructor, not at a later flush.
  std::setvbuf(full, nullptr, _IONBF, 0);
  try {
    PdfAssembler assembler(full, "out.pdf");
    ADD_FAILURE() << "the header was written to a full disk";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot write out.pdf: No space left on device");
  }
  std::fclose(full);
}

}  // namespace
}  // namespace lptview
