#pragma once
// A large Word 97 document for the speed checks, built the way Word saves
// one: a FIB that other readers accept too (fcMin/fcMac, the table stream,
// the piece table), the text as one piece, and property pages for every
// paragraph and run. Its paragraphs hold hyperlink fields and table rows,
// and, in the Unicode form, several scripts.
//
//   const LargeWordDocument doc = large_word_document(3 << 20, WordText::Unicode);
//   write doc.file to a .doc; its text has doc.paragraphs lines

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel::test {

struct LargeWordDocument {
  std::string file;         // the compound file
  uint64_t paragraphs = 0;  // lines of its text (table rows count one each)
  std::string last_line;    // the text of the last paragraph
};

enum class WordText {
  Unicode,  // one UTF-16 piece, as a save of text in several scripts writes it
  Latin,    // Western text only, in one Windows-1252 piece
};

// A document of about `bytes` bytes (at least a few pages).
LargeWordDocument large_word_document(size_t bytes, WordText text);

}  // namespace tessel::test
