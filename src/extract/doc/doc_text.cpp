// Word 97 text: the pieces of a CP range decoded a block at a time, Word's
// special characters and fields cleaned as they arrive, and the document's
// text written under the request's budget.

#include <algorithm>

#include "extract/doc/word97.hpp"
#include "utf8.hpp"

namespace tessel::word97 {

namespace {

constexpr char32_t kFieldBegin = 19;
constexpr char32_t kFieldSeparator = 20;
constexpr char32_t kFieldEnd = 21;
constexpr size_t kNoResult = std::string::npos;
// Real documents nest fields a few levels deep; the limit keeps the result
// splicing of hostile nests from growing with the square of the text.
constexpr size_t kMaxFieldDepth = 64;
// Units decoded between two looks at the budget and the cancel flag.
constexpr uint64_t kBlockUnits = 4096;
// Text handed to the budget at once (the writer keeps one entry per batch),
// less when the budget is smaller, so a small budget stops the decode soon.
constexpr uint64_t kBatchBytes = 16384;

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 units to code points across piece boundaries; unpaired surrogates
// become U+FFFD.
class Utf16Joiner {
 public:
  explicit Utf16Joiner(WordTextCleaner& cleaner) : cleaner_(cleaner) {}
  void put(char16_t unit) {
    const char32_t u = unit;
    if (high_ != 0) {
      const char32_t high = high_;
      high_ = 0;
      if (is_low_surrogate(u)) {
        cleaner_.put(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      cleaner_.put(kReplacementChar);
    }
    if (is_high_surrogate(u)) {
      high_ = u;
    } else {
      cleaner_.put(is_low_surrogate(u) ? kReplacementChar : u);
    }
  }
  void finish() {
    if (high_ != 0) cleaner_.put(kReplacementChar);
    high_ = 0;
  }

 private:
  WordTextCleaner& cleaner_;
  char32_t high_ = 0;
};

}  // namespace

void WordTextCleaner::put(char32_t c) {
  // Characters first: line ends, cells, hyphens; the controls 0 to 8 and the
  // optional hyphen leave no text.
  switch (c) {
    case 13:
    case 11:
    case 12: c = '\n'; break;
    case 7: c = '\t'; break;
    case 30: c = 0x2011; break;  // non-breaking hyphen
    default: break;
  }
  if (c <= 8 || c == 31) return;
  // Fields: code and marks give way to the result (after the separator).
  if (c == kFieldBegin && open_.size() < kMaxFieldDepth) {
    open_.push_back({held_.size(), kNoResult});
    held_ += static_cast<char>(c);
    return;
  }
  if (c == kFieldSeparator && !open_.empty() && open_.back().result == kNoResult) {
    held_ += static_cast<char>(c);
    open_.back().result = held_.size();
    return;
  }
  if (c == kFieldEnd && !open_.empty()) {
    const OpenField field = open_.back();
    open_.pop_back();
    if (field.result == kNoResult) {
      held_.resize(field.begin);
    } else {
      held_.erase(field.begin, field.result - field.begin);
    }
    if (open_.empty()) {
      ready_ += held_;
      held_.clear();
    }
    return;
  }
  if (c < 0x80) {
    current() += static_cast<char>(c);
  } else {
    append_utf8(current(), c);
  }
}

void WordTextCleaner::put_utf8(std::string_view text) {
  // Word's characters are all ASCII: other bytes pass as they are.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      put(static_cast<unsigned char>(c));
    } else {
      current() += c;
    }
  }
}

void WordTextCleaner::finish() {
  ready_ += held_;
  held_.clear();
  open_.clear();
}

WordTextWriter::WordTextWriter(ReadBudget& budget) : out_(budget.max_chars(), "", 0) {
  out_.count_into(budget);
  uint64_t batch = kBatchBytes;
  for (const std::optional<uint64_t>& units : {budget.max_chars(), budget.stop_units()}) {
    if (units) batch = std::min(batch, std::max<uint64_t>(*units, 1));
  }
  batch_bytes_ = static_cast<size_t>(batch);
}

void WordTextWriter::write(std::string_view text) {
  // Where the text's other characters start and end: leading white space of
  // the document goes, trailing white space waits for more text.
  size_t first = std::string_view::npos;
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!step.valid || !is_unicode_white_space(step.code_point)) {
      if (first == std::string_view::npos) first = pos;
      end = pos + step.length;
    }
    pos += step.length;
  }
  if (first == std::string_view::npos) {
    if (started_) space_.append(text);
    return;
  }
  if (started_) {
    batch_ += space_;
    batch_.append(text.substr(0, end));
  } else {
    batch_.append(text.substr(first, end - first));
  }
  started_ = true;
  space_.assign(text.substr(end));
  if (batch_.size() >= batch_bytes_) flush_batch();
}

void WordTextWriter::flush_batch() {
  if (batch_.empty()) return;
  out_.push(batch_);
  batch_.clear();
}

std::string WordTextWriter::take_text() && {
  flush_batch();
  const bool cut = out_.full();
  std::string text = std::move(out_).take_text();
  // A cut at the byte bound may end in white space.
  if (cut) text.resize(trim_unicode_whitespace(text).size());
  return text;
}

OleResult<bool> write_cp_range(std::string_view word, const std::vector<Piece>& pieces, const PieceMarks& marks,
                               uint32_t start, uint32_t end, const ReadBudget& budget, WordTextWriter& out) {
  if (start >= end) return true;
  WordTextCleaner cleaner;
  Utf16Joiner units(cleaner);
  for (const Piece& piece : pieces) {
    if (piece.start_cp >= end) break;
    if (start >= piece.end_cp) continue;
    const uint64_t from = start > piece.start_cp ? start - piece.start_cp : 0;
    const uint64_t to = std::min(piece.end_cp, end) - piece.start_cp;
    for (uint64_t block = from; block < to; block += kBlockUnits) {
      if (budget.cancelled()) return fail(OleError::cancelled());
      const uint64_t count = std::min(kBlockUnits, to - block);
      for (char16_t unit : decode_piece_units(word, piece, block, count, marks)) units.put(unit);
      out.write(cleaner.ready());
      cleaner.ready().clear();
      if (out.full()) return false;
      if (cleaner.held() + out.pending() >= budget.bytes_left()) {
        // At the bound on text per input byte: the text read so far is the answer.
        cleaner.finish();
        out.write(cleaner.ready());
        return false;
      }
    }
  }
  units.finish();
  cleaner.finish();
  out.write(cleaner.ready());
  return !out.full();
}

std::string clean_word_text(std::string_view text) {
  WordTextCleaner cleaner;
  cleaner.put_utf8(text);
  cleaner.finish();
  return std::move(cleaner.ready());
}

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return std::string(trim_unicode_whitespace(out));
}

}  // namespace tessel::word97
