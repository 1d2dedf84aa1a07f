#include "support/word_document.hpp"

#include <string_view>
#include <vector>

#include "support/le_bytes.hpp"
#include "support/ole_writer.hpp"

namespace tessel::test {

namespace {

constexpr uint32_t kTextStart = 1024;  // fcMin: the text follows the FIB
constexpr size_t kPage = 512;
constexpr size_t kParagraphsPerPage = 25;  // PAPX page: FCs, 13-byte entries and three property sets fit
constexpr size_t kRunsPerPage = 100;       // CHPX page: FCs, offsets and one property set fit

void add32(std::string& s, uint32_t v) { put32(s, s.size(), v); }

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp = b;
    size_t n = 1;
    if (b >= 0xF0) cp = b & 0x07, n = 4;
    else if (b >= 0xE0) cp = b & 0x0F, n = 3;
    else if (b >= 0xC0) cp = b & 0x1F, n = 2;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Windows-1252 byte of a unit, or nothing (the pieces a save writes with one
// byte per character hold only such units).
int cp1252_byte(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
  if (u == 0x201C) return 0x93;
  if (u == 0x201D) return 0x94;
  if (u == 0x2013) return 0x96;
  if (u == 0x2019) return 0x92;
  return -1;
}

enum class Kind { Text, Cell, RowEnd };

struct Paragraph {
  std::u16string text;  // with its final mark (13, or 7 for cells and row ends)
  Kind kind = Kind::Text;
};

const std::string_view kLatin[] = {
    "The committee reviewed the quarterly figures and agreed that the “regional” programme should continue",
    "Café owners in the old town reported more visitors than in any summer since the bridge was rebuilt",
    "Müller’s report – thirty pages with tables and maps – was sent to every member before the meeting",
    "A naïve reading of the contract suggests that the supplier carries the risk until delivery",
    "Each section of the handbook ends with questions that the reader may answer in the margin",
    "The survey covered two hundred households, and the results are summarised in the appendix",
};
const std::string_view kWide[] = {
    "Совет директоров утвердил план развития на следующий год и бюджет филиалов",
    "会議の議事録は来週までに全員に配布され、次回の日程もその際に決定されます",
    "Η επιτροπή ενέκρινε τον προϋπολογισμό και τις προτάσεις των τμημάτων",
    "年度报告已经提交给董事会，其中包括各部门的详细数据和分析 𠀋",
};

// Paragraph `i` of the document, appended to `out`; gives the line it reads as.
std::string add_paragraphs(uint64_t i, WordText script, std::vector<Paragraph>& out) {
  const uint64_t kind = i % 10;
  if (kind < 6 || (kind < 8 && script == WordText::Latin)) {
    const std::string text = std::string(kLatin[(i / 10 + kind) % std::size(kLatin)]) + " (" + std::to_string(i) + ").";
    out.push_back({from_utf8(text) + u'\r', Kind::Text});
    return text;
  }
  if (kind < 8) {
    const std::string text(kWide[(i / 10 * 2 + kind) % std::size(kWide)]);
    out.push_back({from_utf8(text) + u'\r', Kind::Text});
    return text;
  }
  if (kind == 8) {
    const std::u16string code = u"\x13 HYPERLINK \"http://example.org/page" + from_utf8(std::to_string(i)) + u"\" \x14";
    out.push_back({u"See " + code + u"the linked page\x15 for the details.\r", Kind::Text});
    return "See the linked page for the details.";
  }
  std::string line;
  for (const char* cell : {"Item", "Quantity", "Price"}) {
    const std::string text = std::string(cell) + " " + std::to_string(i);
    out.push_back({from_utf8(text) + u'\x07', Kind::Cell});
    line += text + "\t";
  }
  out.push_back({u"\x07", Kind::RowEnd});
  return line;
}

struct Piece {
  uint32_t cp = 0;
  uint32_t fc = 0;  // as the piece descriptor holds it
  uint32_t chars = 0;
};

// The PAPX page of paragraphs [first, first + count) ending at the FCs `ends`.
std::string papx_page(const std::vector<Paragraph>& paragraphs, const std::vector<uint32_t>& ends, size_t first,
                      size_t count) {
  std::string page(kPage, '\0');
  put32(page, 0, first == 0 ? kTextStart : ends[first - 1]);
  for (size_t k = 0; k < count; ++k) put32(page, 4 * (k + 1), ends[first + k]);
  // Three property sets from the end of the page: istd only; istd and
  // sprmPFInTable; istd, sprmPFInTable and sprmPFTtp (the row end).
  const size_t plain = 496, cell = 480, row_end = 464;
  page[plain] = 0;
  page[plain + 1] = 1;  // cb' = 1: two bytes, the style index 0
  page[cell] = 3;       // 2 * 3 - 1 = 5 bytes
  put16(page, cell + 3, 0x2416);
  page[cell + 5] = 1;
  page[row_end] = 0;
  page[row_end + 1] = 4;  // eight bytes
  put16(page, row_end + 4, 0x2416);
  page[row_end + 6] = 1;
  put16(page, row_end + 7, 0x2417);
  page[row_end + 9] = 1;
  const size_t entries = 4 * (count + 1);
  for (size_t k = 0; k < count; ++k) {
    const Kind kind = paragraphs[first + k].kind;
    const size_t props = kind == Kind::Text ? plain : kind == Kind::Cell ? cell : row_end;
    page[entries + 13 * k] = static_cast<char>(props / 2);
  }
  page[kPage - 1] = static_cast<char>(count);
  return page;
}

// The CHPX page of runs (one a paragraph) [first, first + count); every
// seventh is bold.
std::string chpx_page(const std::vector<uint32_t>& ends, size_t first, size_t count) {
  std::string page(kPage, '\0');
  put32(page, 0, first == 0 ? kTextStart : ends[first - 1]);
  for (size_t k = 0; k < count; ++k) put32(page, 4 * (k + 1), ends[first + k]);
  const size_t bold = 506;
  page[bold] = 3;
  put16(page, bold + 1, 0x0835);  // sprmCFBold
  page[bold + 3] = 1;
  const size_t offsets = 4 * (count + 1);
  for (size_t k = 0; k < count; ++k) {
    if ((first + k) % 7 == 0) page[offsets + k] = static_cast<char>(bold / 2);
  }
  page[kPage - 1] = static_cast<char>(count);
  return page;
}

// A page table: the FCs where its pages start (and where the last ends), then the page numbers.
std::string page_table(const std::vector<uint32_t>& starts, uint32_t end, uint32_t first_page) {
  std::string table;
  for (uint32_t fc : starts) add32(table, fc);
  add32(table, end);
  for (size_t i = 0; i < starts.size(); ++i) add32(table, first_page + static_cast<uint32_t>(i));
  return table;
}

}  // namespace

LargeWordDocument large_word_document(size_t bytes, WordText script) {
  LargeWordDocument doc;
  std::vector<Paragraph> paragraphs;
  std::string word(kTextStart, '\0');
  std::vector<uint32_t> ends;  // FC after each paragraph
  uint32_t cp = 0;
  const bool narrow = script == WordText::Latin;
  // The rest is property pages (a paragraph's take more than its text when
  // the text is a byte a character), the tables and the container.
  const size_t text_bytes = narrow ? bytes / 100 * 73 : bytes / 100 * 83;
  for (uint64_t i = 0; word.size() < text_bytes || i % 10 != 0; ++i) {
    const size_t first = paragraphs.size();
    doc.last_line = add_paragraphs(i, script, paragraphs);
    ++doc.paragraphs;
    for (size_t p = first; p < paragraphs.size(); ++p) {
      for (char16_t u : paragraphs[p].text) {
        if (narrow) {
          word += static_cast<char>(cp1252_byte(u));
        } else {
          word += static_cast<char>(u & 0xFF);
          word += static_cast<char>(u >> 8);
        }
      }
      cp += static_cast<uint32_t>(paragraphs[p].text.size());
      ends.push_back(static_cast<uint32_t>(word.size()));
    }
  }
  const std::vector<Piece> pieces = {{0, narrow ? (kTextStart * 2) | 0x40000000u : kTextStart, cp}};
  const uint32_t fc_mac = static_cast<uint32_t>(word.size());

  // Property pages after the text.
  word.resize((word.size() + kPage - 1) / kPage * kPage, '\0');
  std::vector<uint32_t> chpx_starts, papx_starts;
  const uint32_t chpx_first = static_cast<uint32_t>(word.size() / kPage);
  for (size_t first = 0; first < ends.size(); first += kRunsPerPage) {
    chpx_starts.push_back(first == 0 ? kTextStart : ends[first - 1]);
    word += chpx_page(ends, first, std::min(kRunsPerPage, ends.size() - first));
  }
  const uint32_t papx_first = static_cast<uint32_t>(word.size() / kPage);
  for (size_t first = 0; first < paragraphs.size(); first += kParagraphsPerPage) {
    papx_starts.push_back(first == 0 ? kTextStart : ends[first - 1]);
    word += papx_page(paragraphs, ends, first, std::min(kParagraphsPerPage, paragraphs.size() - first));
  }

  // The table stream: the piece table, then the two page tables.
  std::string plc;
  for (const Piece& piece : pieces) add32(plc, piece.cp);
  add32(plc, cp);
  for (const Piece& piece : pieces) {
    std::string pcd(8, '\0');
    put32(pcd, 2, piece.fc);
    plc += pcd;
  }
  std::string table = "\x02";
  add32(table, static_cast<uint32_t>(plc.size()));
  table += plc;
  const uint32_t clx_size = static_cast<uint32_t>(table.size());
  const std::string chpx_table = page_table(chpx_starts, fc_mac, chpx_first);
  const std::string papx_table = page_table(papx_starts, fc_mac, papx_first);
  table += chpx_table;
  table += papx_table;

  // The FIB: 14 words, 22 dwords, 93 pairs, as Word 97 writes them.
  put16(word, 0, 0xA5EC);
  put16(word, 2, 0x00C1);
  put16(word, 6, 0x0409);                  // lid: English
  put16(word, 10, 0x0200 | 0x1000);        // fWhichTblStm (1Table), fExtChar
  put16(word, 12, 0x00BF);                 // nFibBack
  put32(word, 24, kTextStart);             // fcMin
  put32(word, 28, fc_mac);                 // fcMac
  put16(word, 32, 14);
  put16(word, 34 + 2 * 13, 0x0409);        // lidFE
  put16(word, 62, 22);
  put32(word, 64, static_cast<uint32_t>(word.size()));  // cbMac
  put32(word, 64 + 4 * 3, cp);             // ccpText
  put16(word, 152, 93);
  const auto pair = [&word](unsigned index, uint32_t fc, uint32_t lcb) {
    put32(word, 154 + 8 * index, fc);
    put32(word, 154 + 8 * index + 4, lcb);
  };
  pair(12, clx_size, static_cast<uint32_t>(chpx_table.size()));
  pair(13, clx_size + static_cast<uint32_t>(chpx_table.size()), static_cast<uint32_t>(papx_table.size()));
  pair(33, 0, clx_size);

  OleWriter writer;
  writer.add_stream("/WordDocument", std::move(word));
  writer.add_stream("/1Table", std::move(table));
  doc.file = writer.finish();
  return doc;
}

}  // namespace tessel::test
