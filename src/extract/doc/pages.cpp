// Word 97 property pages (CHPX and PAPX FKPs), read for two things only:
// runs deleted by revision tracking, and paragraphs that end a table row.
//
// Each page describes byte ranges of the WordDocument stream. The ranges are
// gathered first and merged, and each block of a piece's units is marked as
// it is decoded, so hostile tables (a page listed a million times, runs
// covering the whole stream) cost no more than the text they touch.

#include <algorithm>
#include <array>

#include "extract/doc/word97.hpp"
#include "platform/little_endian.hpp"

namespace tessel::doc {

namespace {

constexpr uint64_t kPageSize = 512;
constexpr uint32_t kMaxChpxRuns = 101;
constexpr uint32_t kMaxPapxParagraphs = 29;
constexpr uint16_t kSprmCFRMarkDel = 0x0800;
constexpr uint16_t kSprmPFTtp = 0x2417;
constexpr uint16_t kSprmTDefTable = 0xD608;
constexpr uint16_t kSprmPChgTabs = 0xC615;
constexpr unsigned kRowMark = 7;  // the cell mark that ends a table row
constexpr size_t kPagesPerCancelCheck = 64;

uint8_t u8(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

// Sorted, disjoint ranges; merged whenever they have doubled since the last merge.
class RangeSet {
 public:
  void add(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    ranges_.push_back({begin, end});
    if (ranges_.size() >= 2 * merged_size_ + 4096) merge();
  }
  std::vector<ByteRange> finish() && {
    merge();
    return std::move(ranges_);
  }

 private:
  void merge() {
    std::sort(ranges_.begin(), ranges_.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    size_t out = 0;
    for (const ByteRange& r : ranges_) {
      if (out > 0 && r.begin <= ranges_[out - 1].end) {
        ranges_[out - 1].end = std::max(ranges_[out - 1].end, r.end);
      } else {
        ranges_[out++] = r;
      }
    }
    ranges_.resize(out);
    merged_size_ = out;
  }
  std::vector<ByteRange> ranges_;
  size_t merged_size_ = 0;
};

// Size of a sprm's operand at `at` (the byte after the sprm code), or
// nothing when it cannot be known within `end`.
std::optional<size_t> operand_size(std::string_view page, uint16_t sprm, size_t at, size_t end) {
  switch (sprm >> 13) {
    case 0:
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4:
    case 5: return 2;
    case 7: return 3;
    default: break;
  }
  if (sprm == kSprmTDefTable) {
    if (at + 2 > end) return std::nullopt;
    const uint16_t cb = le16(page, at);
    return size_t{2} + (cb > 0 ? cb - 1 : 0);
  }
  if (at + 1 > end) return std::nullopt;
  if (sprm == kSprmPChgTabs && u8(page, at) == 255) {
    if (at + 2 > end) return std::nullopt;
    const size_t deleted = u8(page, at + 1);
    const size_t added_at = at + 2 + 4 * deleted;
    if (added_at + 1 > end) return std::nullopt;
    return 3 + 4 * deleted + 3 * size_t{u8(page, added_at)};
  }
  return size_t{1} + u8(page, at);
}

// Calls `seen(sprm, operand position)` for each sprm of [begin, end) until
// one would run past the end.
template <class F>
void for_each_sprm(std::string_view page, size_t begin, size_t end, F&& seen) {
  size_t at = begin;
  while (at + 2 <= end) {
    const uint16_t sprm = le16(page, at);
    const auto size = operand_size(page, sprm, at + 2, end);
    if (!size || at + 2 + *size > end) return;
    seen(sprm, at + 2);
    at += 2 + *size;
  }
}

// Whether the character properties at `word_offset` (in words) of a CHPX
// page mark the run as deleted by revision tracking (sprmCFRMarkDel).
bool chpx_deletes(std::string_view page, size_t word_offset) {
  const size_t at = 2 * word_offset;
  const size_t cb = u8(page, at);
  if (cb <= 1 || at + 1 + cb > kPageSize - 1) return false;
  bool is_deleted = false;
  for_each_sprm(page, at + 1, at + 1 + cb, [&](uint16_t sprm, size_t operand) {
    if (sprm == kSprmCFRMarkDel && (u8(page, operand) & 1)) is_deleted = true;
  });
  return is_deleted;
}

// Whether the paragraph properties at `word_offset` (in words) of a PAPX
// page carry sprmPFTtp: the paragraph ends a table row.
bool papx_ends_row(std::string_view page, size_t word_offset) {
  const size_t at = 2 * word_offset;
  const size_t cb = u8(page, at);
  size_t begin = 0;
  size_t size = 0;
  if (cb != 0) {
    begin = at + 1;
    size = 2 * cb - 1;
  } else {
    if (word_offset == 255) return false;
    begin = at + 2;
    size = 2 * size_t{u8(page, at + 1)};
  }
  if (begin + size > kPageSize - 1 || size < 4) return false;
  bool row_end = false;
  // The first two bytes are the style index.
  for_each_sprm(page, begin + 2, begin + size, [&](uint16_t sprm, size_t) {
    if (sprm == kSprmPFTtp) row_end = true;
  });
  return row_end;
}

// The pages of a page table, each distinct page once. Gives false when cancelled.
template <class F>
bool for_each_page(std::string_view word, std::string_view table, uint32_t fc, uint32_t lcb, const CancelFlag& cancel,
                   F&& visit) {
  if (lcb <= 11 || lcb % 8 != 4 || uint64_t{fc} + lcb > table.size()) return true;
  const uint64_t k = (lcb - 4) / 8;
  const uint64_t numbers = uint64_t{fc} + 4 * (k + 1);
  std::vector<bool> done(word.size() / kPageSize + 1, false);
  for (uint64_t i = 0; i < k; ++i) {
    if (i % kPagesPerCancelCheck == 0 && is_cancelled(cancel)) return false;
    const uint64_t page_number = le32(table, static_cast<size_t>(numbers + 4 * i));
    const uint64_t at = page_number * kPageSize;
    if (at + kPageSize > word.size() || done[page_number]) continue;
    done[page_number] = true;
    visit(word.substr(static_cast<size_t>(at), kPageSize));
  }
  return true;
}

}  // namespace

void put_piece_units(std::string_view word, const Piece& piece, uint64_t first, uint64_t count,
                     const PieceMarks& marks, WordTextCleaner& cleaner) {
  const uint64_t width = piece.compressed ? 1 : 2;
  const uint64_t begin = piece.offset + first * width;
  const uint64_t end = begin + count * width;
  // Unit boundaries: the unit holding byte `at`, and the end of the unit holding byte `at` - 1.
  const auto unit_start = [&](uint64_t at) { return begin + (at - begin) / width * width; };
  const auto unit_end = [&](uint64_t at) { return begin + ((at - begin) + width - 1) / width * width; };
  const auto raw_unit = [&](uint64_t at) -> unsigned {
    return piece.compressed ? u8(word, static_cast<size_t>(at)) : le16(word, static_cast<size_t>(at));
  };
  const auto text = [&](uint64_t from, uint64_t to) {
    if (from >= to) return;
    const std::string_view bytes = word.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    if (piece.compressed) {
      cleaner.put_cp1252(bytes);
    } else {
      cleaner.put_utf16le(bytes);
    }
  };
  // Deleted ranges that reach into these units, and row ends whose last byte lies in them.
  auto deleted = std::upper_bound(marks.deleted.begin(), marks.deleted.end(), begin,
                                  [](uint64_t offset, const ByteRange& r) { return offset < r.end; });
  auto row_end = std::upper_bound(marks.row_ends.begin(), marks.row_ends.end(), begin);
  const auto next_row_end = [&]() -> uint64_t {
    return row_end != marks.row_ends.end() && *row_end - 1 < end ? unit_start(*row_end - 1) : end;
  };
  uint64_t at = begin;
  while (at < end) {
    while (deleted != marks.deleted.end() && deleted->end <= at) ++deleted;
    while (next_row_end() < at) ++row_end;
    const uint64_t deleted_at =
        deleted != marks.deleted.end() && deleted->begin < end ? std::max(unit_start(std::max(deleted->begin, begin)), at) : end;
    const uint64_t row_at = next_row_end();
    const uint64_t stop = std::min(deleted_at, row_at);
    text(at, stop);
    at = stop;
    if (at == end) break;
    if (at < deleted_at) {
      // A row end outside deleted text.
      if (raw_unit(at) == kRowMark) {
        cleaner.row_end();
      } else {
        text(at, at + width);
      }
      at += width;
      ++row_end;
      continue;
    }
    // Deleted units leave nothing, but a row mark among them still ends its row.
    const uint64_t deleted_end = std::min(unit_end(deleted->end), end);
    cleaner.skip();
    for (uint64_t mark = next_row_end(); mark < deleted_end; ++row_end, mark = next_row_end()) {
      if (raw_unit(mark) == kRowMark) cleaner.row_end();
    }
    at = deleted_end;
  }
}

OleResult<std::vector<ByteRange>> chpx_deleted_ranges(std::string_view word, std::string_view table, uint32_t fc,
                                                      uint32_t lcb, const CancelFlag& cancel) {
  RangeSet deleted;
  const bool finished = for_each_page(word, table, fc, lcb, cancel, [&](std::string_view page) {
    const uint32_t runs = u8(page, kPageSize - 1);
    if (runs > kMaxChpxRuns) return;
    const size_t offsets = 4 * (size_t{runs} + 1);
    // Runs of a page mostly share their properties: each set is read once.
    std::array<int8_t, 256> deletes{};
    deletes.fill(-1);
    for (uint32_t i = 0; i < runs; ++i) {
      const size_t word_offset = u8(page, offsets + i);
      if (word_offset == 0) continue;
      if (deletes[word_offset] < 0) deletes[word_offset] = chpx_deletes(page, word_offset) ? 1 : 0;
      if (deletes[word_offset] == 1) deleted.add(le32(page, 4 * i), le32(page, 4 * (i + 1)));
    }
  });
  if (!finished) return fail(OleError::cancelled());
  return std::move(deleted).finish();
}

OleResult<std::vector<uint64_t>> papx_row_ends(std::string_view word, std::string_view table, uint32_t fc, uint32_t lcb,
                                               const CancelFlag& cancel) {
  std::vector<uint64_t> row_ends;
  const bool finished = for_each_page(word, table, fc, lcb, cancel, [&](std::string_view page) {
    const uint32_t paragraphs = u8(page, kPageSize - 1);
    if (paragraphs < 1 || paragraphs > kMaxPapxParagraphs) return;
    const size_t entries = 4 * (size_t{paragraphs} + 1);
    // Paragraphs of a page mostly share their properties: each set is read once.
    std::array<int8_t, 256> ends_row{};
    ends_row.fill(-1);
    for (uint32_t i = 0; i < paragraphs; ++i) {
      const size_t word_offset = u8(page, entries + 13 * i);
      if (word_offset == 0) continue;
      if (ends_row[word_offset] < 0) ends_row[word_offset] = papx_ends_row(page, word_offset) ? 1 : 0;
      const uint32_t paragraph_begin = le32(page, 4 * i);
      const uint32_t paragraph_end = le32(page, 4 * (i + 1));
      if (ends_row[word_offset] == 1 && paragraph_begin < paragraph_end) row_ends.push_back(paragraph_end);
    }
  });
  if (!finished) return fail(OleError::cancelled());
  if (!std::is_sorted(row_ends.begin(), row_ends.end())) std::sort(row_ends.begin(), row_ends.end());
  row_ends.erase(std::unique(row_ends.begin(), row_ends.end()), row_ends.end());
  return row_ends;
}

}  // namespace tessel::doc
