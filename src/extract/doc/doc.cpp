// Word 97 documents: the FIB, the piece table and the extraction pipeline.

#include "extract/doc/doc.hpp"

#include <limits>

#include "ascii.hpp"
#include "extract/doc/word97.hpp"
#include "utf8.hpp"

namespace tessel {

namespace doc {

namespace {

constexpr uint16_t kWordMagic = 0xA5EC;
constexpr uint16_t kWord6Magic = 0xA5DC;  // Word 6.0 and Word 95
constexpr uint16_t kOldestNfib = 0x00C1;
constexpr uint16_t kNewestNfib = 0x0112;
constexpr uint16_t kMinFcLcbPairs = 34;

// ---- Messages ----------------------------------------------------------

OleError corrupt(std::string text) { return OleError::corrupt("corrupt .doc: " + text); }
OleError truncated_before(std::string_view label) { return corrupt("truncated before " + std::string(label)); }
OleError offset_overflow(std::string_view label) { return corrupt("offset overflow at " + std::string(label)); }
OleError missing_stream(std::string_view name) { return corrupt("missing " + std::string(name) + " stream"); }
OleError length_overflow(std::string_view label) { return corrupt("length overflow at " + std::string(label)); }
OleError range_exceeds(std::string_view label, uint64_t offset, uint64_t size, uint64_t length) {
  return corrupt(std::string(label) + " range (" + std::to_string(offset) + "+" + std::to_string(size) +
                 ") exceeds stream length (" + std::to_string(length) + ")");
}

// ---- Helpers -----------------------------------------------------------

OleResult<uint64_t> read_le(std::string_view bytes, uint64_t offset, unsigned width, std::string_view label) {
  if (offset > std::numeric_limits<uint64_t>::max() - width) return fail(offset_overflow(label));
  if (offset + width > bytes.size()) return fail(truncated_before(label));
  uint64_t value = 0;
  for (unsigned i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

uint8_t byte_at(std::string_view bytes, uint64_t offset) { return static_cast<uint8_t>(bytes[offset]); }

}  // namespace

OleResult<uint16_t> read_u16_le(std::string_view bytes, uint64_t offset, std::string_view label) {
  auto value = read_le(bytes, offset, 2, label);
  if (!value) return value.take_error();
  return static_cast<uint16_t>(value.value());
}

OleResult<uint32_t> read_u32_le(std::string_view bytes, uint64_t offset, std::string_view label) {
  auto value = read_le(bytes, offset, 4, label);
  if (!value) return value.take_error();
  return static_cast<uint32_t>(value.value());
}

OleResult<Unit> check_slice(std::string_view bytes, uint64_t offset, uint64_t size, std::string_view label) {
  if (offset > std::numeric_limits<uint64_t>::max() - size) return fail(length_overflow(label));
  if (offset + size > bytes.size()) return fail(range_exceeds(label, offset, size, bytes.size()));
  return Unit{};
}

OleResult<FibValues> parse_fib(std::string_view word) {
  if (word.size() < 32) {
    return fail(
        corrupt("WordDocument stream (" + std::to_string(word.size()) + " bytes) is shorter than 32-byte FibBase"));
  }
  FibValues fib;
  const uint16_t ident = read_u16_le(word, 0, "FibBase").value();
  if (ident == kWord6Magic) {
    const uint16_t nfib = read_u16_le(word, 2, "FibBase").value();
    return fail(OleError::corrupt("unsupported legacy .doc format: Word 6.0/95 document (nFib 0x" + hex_lower(nfib, 4) +
                                  ") is older than Word 97"));
  }
  if (ident != kWordMagic) {
    return fail(
        corrupt("invalid Word magic 0x" + hex_lower(ident, 4) + " (expected 0x" + hex_lower(kWordMagic, 4) + ")"));
  }
  fib.nfib = read_u16_le(word, 2, "FibBase").value();
  if (fib.nfib < kOldestNfib) {
    return fail(OleError::corrupt("unsupported legacy .doc format: nFib 0x" + hex_lower(fib.nfib, 4) +
                                  " is older than Word 97"));
  }
  if (fib.nfib > kNewestNfib)
    return fail(OleError::corrupt("unsupported .doc binary version: nFib 0x" + hex_lower(fib.nfib, 4)));
  const uint8_t flags = byte_at(word, 11);
  if (flags & 0x01) return fail(OleError::password_protected(std::string(kPasswordMessage)));
  fib.which_table = (flags & 0x02) != 0;

  auto csw = read_u16_le(word, 32, "Fib.csw");
  if (!csw) return csw.take_error();
  if (auto fits = check_slice(word, 34, 2 * uint64_t{csw.value()}, "FibRgW97"); !fits) return fits.take_error();
  const uint64_t cslw_at = 34 + 2 * uint64_t{csw.value()};
  auto cslw = read_u16_le(word, cslw_at, "Fib.cslw");
  if (!cslw) return cslw.take_error();
  if (cslw.value() <= 3)
    return fail(corrupt("FibRgLw97 has " + std::to_string(cslw.value()) + " dwords, missing ccpText"));
  const uint64_t lw = cslw_at + 2;
  if (auto fits = check_slice(word, lw, 4 * uint64_t{cslw.value()}, "FibRgLw97"); !fits) return fits.take_error();
  const auto lw_value = [&](unsigned index) -> uint32_t {
    return index < cslw.value() ? read_u32_le(word, lw + 4 * index, "FibRgLw97").value() : 0;
  };
  fib.ccp_text = lw_value(3);
  fib.ccp_ftn = lw_value(4);
  fib.ccp_hdd = lw_value(5);
  fib.ccp_atn = lw_value(7);
  fib.ccp_edn = lw_value(8);
  fib.ccp_txbx = lw_value(9);
  fib.ccp_hdr_txbx = lw_value(10);

  const uint64_t cb_at = lw + 4 * uint64_t{cslw.value()};
  auto pairs = read_u16_le(word, cb_at, "Fib.cbRgFcLcb");
  if (!pairs) return pairs.take_error();
  if (pairs.value() < kMinFcLcbPairs) {
    return fail(corrupt("FibRgFcLcb has " + std::to_string(pairs.value()) + " pairs (minimum " +
                        std::to_string(kMinFcLcbPairs) + ")"));
  }
  const uint64_t rg = cb_at + 2;
  if (auto fits = check_slice(word, rg, 8 * uint64_t{pairs.value()}, "FibRgFcLcb"); !fits) return fits.take_error();
  const auto pair = [&](unsigned index) -> OleResult<FcLcb> {
    auto fc = read_u32_le(word, rg + 8 * index, "FibPair.fc");
    if (!fc) return fc.take_error();
    auto lcb = read_u32_le(word, rg + 8 * index + 4, "FibPair.lcb");
    if (!lcb) return lcb.take_error();
    return FcLcb{fc.value(), lcb.value()};
  };
  auto clx = pair(33);
  if (!clx) return clx.take_error();
  if (clx.value().lcb == 0) return fail(corrupt("missing CLX piece table (lcbClx is 0)"));
  fib.clx = clx.value();
  auto chpx = pair(12);
  if (!chpx) return chpx.take_error();
  fib.chpx = chpx.value();
  auto papx = pair(13);
  if (!papx) return papx.take_error();
  fib.papx = papx.value();
  // The story tables: within the pairs the range check above covered.
  const auto optional_pair = [&](unsigned index) { return index < pairs.value() ? pair(index).value() : FcLcb{}; };
  fib.footnote_starts = optional_pair(3);
  fib.comment_starts = optional_pair(5);
  fib.header_starts = optional_pair(11);
  fib.endnote_starts = optional_pair(47);
  return fib;
}

OleResult<std::optional<std::pair<uint32_t, uint32_t>>> textbox_cp_range(const FibValues& fib) {
  using Range = std::optional<std::pair<uint32_t, uint32_t>>;
  if (fib.ccp_txbx == 0) return Range{};
  uint64_t start = 0;
  for (uint32_t count : {fib.ccp_text, fib.ccp_ftn, fib.ccp_hdd, fib.ccp_atn, fib.ccp_edn}) start += count;
  if (start > std::numeric_limits<uint32_t>::max()) return fail(corrupt("story CP count overflow"));
  const uint64_t end = start + fib.ccp_txbx;
  if (end > std::numeric_limits<uint32_t>::max()) return fail(corrupt("textbox CP range overflow"));
  return Range{std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(start), static_cast<uint32_t>(end))};
}

StoryRanges story_ranges(const FibValues& fib, uint32_t last_cp) {
  // Stories past the piece table's end (or past 32 bits) are empty.
  StoryRanges stories;
  uint64_t at = fib.ccp_text;
  const auto next = [&](uint32_t length) {
    const uint64_t begin = std::min<uint64_t>(at, last_cp);
    at += length;
    return CpRange{static_cast<uint32_t>(begin), static_cast<uint32_t>(std::min<uint64_t>(at, last_cp))};
  };
  stories.footnotes = next(fib.ccp_ftn);
  stories.headers = next(fib.ccp_hdd);
  stories.comments = next(fib.ccp_atn);
  stories.endnotes = next(fib.ccp_edn);
  stories.textboxes = next(fib.ccp_txbx);
  stories.header_textboxes = next(fib.ccp_hdr_txbx);
  return stories;
}

namespace {

// Skips the Prc records before the piece table; gives the Pcdt's position.
OleResult<uint64_t> skip_prc_records(std::string_view table, uint64_t pos, uint64_t end, const CancelFlag& cancel) {
  for (uint32_t records = 0; pos < end && byte_at(table, pos) == 1; ++records) {
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
    if (records >= kMaxPrcRecords) return fail(corrupt("excessive Prc records in CLX"));
    if (end - pos < 3) return fail(corrupt("truncated Prc record header in CLX"));
    const uint16_t size = read_u16_le(table, pos + 1, "Prc.cb").value();
    pos += 3 + uint64_t{size};
    if (pos > end) return fail(corrupt("Prc record extends past CLX"));
  }
  if (pos >= end) return fail(corrupt("CLX contains no Pcdt piece table"));
  return pos;
}

}  // namespace

OleResult<PieceTable> parse_clx_pieces(std::string_view table, std::string_view word, const FibValues& fib,
                                       const CancelFlag& cancel) {
  if (fib.clx.lcb <= 4) return fail(corrupt("CLX length " + std::to_string(fib.clx.lcb) + " is too small"));
  if (auto fits = check_slice(table, fib.clx.fc, fib.clx.lcb, "CLX"); !fits) return fits.take_error();
  const uint64_t end = uint64_t{fib.clx.fc} + fib.clx.lcb;
  auto found = skip_prc_records(table, fib.clx.fc, end, cancel);
  if (!found) return found.take_error();
  const uint64_t pos = found.value();
  if (byte_at(table, pos) != 2) return fail(corrupt("unknown CLX record type 0x" + hex_lower(byte_at(table, pos), 2)));
  if (end - pos < 5) return fail(corrupt("truncated Pcdt header in CLX"));
  auto lcb = read_u32_le(table, pos + 1, "Pcdt.lcb");
  if (!lcb) return lcb.take_error();
  if (lcb.value() > end - pos - 5) return fail(corrupt("Pcdt payload extends past CLX"));
  if (lcb.value() < 4 || (lcb.value() - 4) % 12 != 0)
    return fail(corrupt("invalid PlcPcd length " + std::to_string(lcb.value())));
  const uint64_t n = (lcb.value() - 4) / 12;
  if (n > kMaxPieces) return fail(corrupt("piece table count " + std::to_string(n) + " exceeds limit"));
  PieceTable result;
  if (n == 0) {
    if (fib.ccp_text != 0) return fail(corrupt("empty piece table with non-zero ccpText"));
    return result;
  }
  const uint64_t plc = pos + 5;
  std::vector<uint32_t> cps(static_cast<size_t>(n + 1));
  for (uint64_t i = 0; i <= n; ++i) {
    auto cp = read_u32_le(table, plc + 4 * i, "PlcPcd.cp");
    if (!cp) return cp.take_error();
    cps[i] = cp.value();
  }
  if (cps[0] != 0) return fail(corrupt("piece table first CP is " + std::to_string(cps[0]) + ", expected 0"));
  for (uint64_t i = 1; i <= n; ++i) {
    if (cps[i - 1] >= cps[i]) {
      return fail(corrupt("piece table CPs are not strictly increasing (" + std::to_string(cps[i - 1]) + " -> " +
                          std::to_string(cps[i]) + ")"));
    }
  }
  result.last_cp = cps[n];
  if (result.last_cp < fib.ccp_text) {
    return fail(corrupt("piece table ends at CP " + std::to_string(result.last_cp) + ", before ccpText " +
                        std::to_string(fib.ccp_text)));
  }
  // Only the stories we read are decoded.
  uint32_t decode_limit = fib.ccp_text;
  auto textbox = textbox_cp_range(fib);
  if (!textbox) return textbox.take_error();
  if (textbox.value()) {
    const uint32_t story_end = textbox.value()->second;
    if (story_end > result.last_cp) {
      return fail(corrupt("textbox story end CP " + std::to_string(story_end) + " exceeds piece table end " +
                          std::to_string(result.last_cp)));
    }
    decode_limit = std::max(decode_limit, story_end);
  }
  decode_limit = std::max(decode_limit, story_ranges(fib, result.last_cp).end());
  const uint64_t descriptors = plc + 4 * (n + 1);
  uint64_t decoded = 0;
  result.pieces.reserve(static_cast<size_t>(n));
  for (uint64_t j = 0; j < n; ++j) {
    if (j % 256 == 0 && is_cancelled(cancel)) return fail(OleError::cancelled());
    auto fc = read_u32_le(table, descriptors + 8 * j + 2, "Pcd.fc");
    if (!fc) return fc.take_error();
    if (fc.value() & 0x80000000u) return fail(corrupt("piece " + std::to_string(j) + " has reserved fc bit 31 set"));
    Piece piece;
    piece.start_cp = cps[j];
    piece.end_cp = cps[j + 1];
    piece.compressed = (fc.value() & 0x40000000u) != 0;
    if (piece.compressed && (fc.value() & 1))
      return fail(corrupt("compressed piece " + std::to_string(j) + " has odd byte offset"));
    const uint64_t chars = piece.end_cp - piece.start_cp;
    piece.offset = piece.compressed ? (fc.value() & 0x3FFFFFFFu) / 2 : fc.value();
    const uint64_t length = chars * (piece.compressed ? 1 : 2);
    if (piece.offset + length > word.size()) {
      return fail(corrupt("piece " + std::to_string(j) + " range (" + std::to_string(piece.offset) + "+" +
                          std::to_string(length) + ") exceeds WordDocument stream (" + std::to_string(word.size()) +
                          ")"));
    }
    piece.end_offset = piece.offset + length;
    // The text itself is decoded as it is written, so a piece table that
    // names one stretch again and again costs only the text the budget lets through.
    if (piece.start_cp < decode_limit) {
      decoded += chars;
      if (decoded > kMaxDecodedChars) return fail(corrupt("decoded character count exceeds safety limit"));
    }
    result.pieces.push_back(std::move(piece));
  }
  result.decoded_units = decoded;
  return result;
}

}  // namespace doc

using namespace doc;

OleResult<std::string> extract_doc(BufferedReader reader, const TextBudget& budget, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return fail(OleError::cancelled());
  auto opened = open_ole(std::move(reader), cancel);
  if (!opened) return opened.take_error();
  OleContainer& container = opened.value();
  // Rights-managed files keep a readable placeholder document beside the encrypted one.
  if (holds_drm_content(container)) return fail(OleError::password_protected(std::string(kDrmMessage)));
  if (!container.resolve_stream_path("/WordDocument")) {
    if (container.resolve_stream_path("/EncryptedPackage")) return fail(OleError::password_protected(std::string(kPasswordMessage)));
    return fail(missing_stream("WordDocument"));
  }
  auto word = read_stream(container, "/WordDocument", missing_stream("WordDocument"), cancel);
  if (!word) return word.take_error();
  auto fib = parse_fib(word.value());
  if (!fib) return fib.take_error();
  const char* table_name = fib.value().which_table ? "1Table" : "0Table";
  auto table = read_stream(container, std::string("/") + table_name, missing_stream(table_name), cancel);
  if (!table) return table.take_error();
  auto pieces = parse_clx_pieces(table.value(), word.value(), fib.value(), cancel);
  if (!pieces) return pieces.take_error();
  const std::optional<uint64_t> max_chars = budget.max_chars;
  if (max_chars && *max_chars == 0) return std::string();
  const FibValues& f = fib.value();
  PieceMarks marks;
  auto deleted = chpx_deleted_ranges(word.value(), table.value(), f.chpx.fc, f.chpx.lcb, cancel);
  if (!deleted) return deleted.take_error();
  marks.deleted = std::move(deleted.value());
  auto row_ends = papx_row_ends(word.value(), table.value(), f.papx.fc, f.papx.lcb, cancel);
  if (!row_ends) return row_ends.take_error();
  marks.row_ends = std::move(row_ends.value());
  auto textbox = textbox_cp_range(f);
  if (!textbox) return textbox.take_error();

  // The main text, then the text boxes after a line break, with white space
  // trimmed at both ends of the whole; a blank story adds nothing.
  ReadBudget read(budget, container.input(), cancel);
  WordTextWriter out(read);
  const std::vector<Piece>& list = pieces.value().pieces;
  out.reserve_for(pieces.value().decoded_units, word.value().size());
  auto main_text = write_cp_range(word.value(), list, marks, 0, f.ccp_text, read, out);
  if (!main_text) return main_text.take_error();
  bool more = main_text.value();
  if (more && textbox.value() && textbox.value()->first + 1 < textbox.value()->second) {
    out.write("\n");
    // The story's final paragraph mark is left out.
    auto done = write_cp_range(word.value(), list, marks, textbox.value()->first, textbox.value()->second - 1, read, out);
    if (!done) return done.take_error();
    more = done.value();
  }
  // Then the notes, headers, footers and comments, each in its section.
  if (more) {
    const WordDocument doc{word.value(), table.value(), f, list, marks, pieces.value().last_cp};
    auto done = write_stories(doc, read, out);
    if (!done) return done.take_error();
  }
  std::string text = std::move(out).take_text();
  if (max_chars) cut_to_utf16_units(text, *max_chars);
  return text;
}

}  // namespace tessel
