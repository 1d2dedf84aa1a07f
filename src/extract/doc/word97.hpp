#pragma once
// The pieces of the Word 97 reader behind extract_doc: the File Information
// Block, the piece table, the character and paragraph property pages and the
// text clean-up. Everything reads byte strings already taken from the
// compound file and checks every offset against them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "extract/ole/ole.hpp"

namespace tessel::word97 {

inline constexpr uint64_t kStreamCap = 134217728;
inline constexpr uint32_t kMaxPrcRecords = 65536;
inline constexpr uint64_t kMaxPieces = 1000000;
inline constexpr uint64_t kMaxDecodedChars = 67108864;

inline constexpr std::string_view kPasswordMessage =
    "Password-protected .doc: open it in its editor with the password, or remove the password and attach it again";

struct FcLcb {
  uint32_t fc = 0;
  uint32_t lcb = 0;
};

struct FibValues {
  uint16_t nfib = 0;
  bool which_table = false;  // set: "1Table", clear: "0Table"
  uint32_t ccp_text = 0, ccp_ftn = 0, ccp_hdd = 0, ccp_atn = 0, ccp_edn = 0, ccp_txbx = 0;
  FcLcb chpx;  // pair 12: character property page table
  FcLcb papx;  // pair 13: paragraph property page table
  FcLcb clx;   // pair 33: piece table
};

struct Piece {
  uint32_t start_cp = 0;
  uint32_t end_cp = 0;
  uint64_t offset = 0;      // of its text in the WordDocument stream
  uint64_t end_offset = 0;
  bool compressed = false;  // one byte (Windows-1252) per character
  std::u16string units;     // empty when not decoded
};

struct PieceTable {
  std::vector<Piece> pieces;
  uint32_t last_cp = 0;
};

// Bounds-checked reads; failures name `label` in their message.
OleResult<uint16_t> read_u16_le(std::string_view bytes, uint64_t offset, std::string_view label);
OleResult<uint32_t> read_u32_le(std::string_view bytes, uint64_t offset, std::string_view label);
OleResult<Unit> check_slice(std::string_view bytes, uint64_t offset, uint64_t size, std::string_view label);

OleResult<FibValues> parse_fib(std::string_view word);
OleResult<std::optional<std::pair<uint32_t, uint32_t>>> textbox_cp_range(const FibValues& fib);
OleResult<PieceTable> parse_clx_pieces(std::string_view table, std::string_view word, const FibValues& fib,
                                       const CancelFlag& cancel);

// Property pages: deleted runs become NUL units, table row ends line feeds.
OleResult<Unit> apply_chpx_deletions(std::string_view word, std::string_view table, uint32_t fc, uint32_t lcb,
                                     std::vector<Piece>& pieces, const CancelFlag& cancel);
OleResult<Unit> apply_papx_table_row_breaks(std::string_view word, std::string_view table, uint32_t fc, uint32_t lcb,
                                            std::vector<Piece>& pieces, const CancelFlag& cancel);

// The decoded text of CPs [start, end) as UTF-8.
std::string extract_cp_range(const std::vector<Piece>& pieces, uint32_t start, uint32_t end);
// Word's special characters to text; fields keep their results.
std::string clean_word_text(std::string_view text);
// Line ends to "\n", white space trimmed at both ends.
std::string normalize_text(std::string_view text);

std::u16string decode_utf16le_units(std::string_view bytes);
std::u16string decode_cp1252_to_utf16(std::string_view bytes);

}  // namespace tessel::word97
