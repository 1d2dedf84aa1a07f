// Word 97 text: the pieces of a CP range decoded a block at a time, Word's
// special characters and fields cleaned as they arrive, and the document's
// text written under the request's budget.

#include <algorithm>
#include <optional>

#include "ascii.hpp"
#include "extract/doc/word97.hpp"
#include "utf8.hpp"

namespace tessel::doc {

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

// The base text of an EQ field's overstrike, `EQ \o\ad(\s\up 10(とうきょう),東京)`:
// Word writes phonetic guides (ruby) this way, without a field result, and
// the base is the overstrike's last argument. Nothing for other codes.
std::optional<std::string_view> eq_base_text(std::string_view code) {
  size_t at = 0;
  while (at < code.size() && is_ascii_space(code[at])) ++at;
  if (!ascii_iequal(code.substr(at, 2), "EQ")) return std::nullopt;
  at += 2;
  if (at < code.size() && code[at] != '\\' && !is_ascii_space(code[at])) return std::nullopt;
  // The overstrike switch, then its options (\al, \ad, ...), then "(".
  for (;; ++at) {
    at = code.find('\\', at);
    if (at == std::string_view::npos || at + 2 > code.size()) return std::nullopt;
    const size_t after = at + 2;
    if (ascii_lower(code[at + 1]) == 'o' &&
        (after == code.size() || code[after] == '\\' || code[after] == '(' || is_ascii_space(code[after]))) {
      at = after;
      break;
    }
  }
  while (at < code.size() && code[at] != '(') {
    if (code[at] != '\\' && !is_ascii_space(code[at]) && !is_ascii_alpha(code[at])) {
      return std::nullopt;
    }
    ++at;
  }
  if (at == code.size()) return std::nullopt;
  // Arguments split at the commas outside inner parentheses; "\," and the
  // like are the characters themselves.
  size_t depth = 0;
  size_t last = at + 1;
  for (size_t i = at + 1; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        const std::string_view base = trim_ascii_space(code.substr(last, i - last));
        if (base.empty() || base.front() == '\\') return std::nullopt;
        return base;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      last = i + 1;
    }
  }
  return std::nullopt;
}

// Word's characters below U+0020 as the transcoders write them in a run:
// line ends, breaks and cells become text, the marks that leave nothing go,
// and the field marks and the non-breaking hyphen end the run (put()).
constexpr ControlRules make_word_rules() {
  ControlRules rules{};
  for (unsigned c = 0; c < 32; ++c) rules.rule[c] = static_cast<uint8_t>(c);
  for (unsigned c : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 31u}) rules.rule[c] = ControlRules::kDrop;
  for (unsigned c : {11u, 12u, 13u, 14u}) rules.rule[c] = '\n';
  rules.rule[7] = '\t';
  for (unsigned c : {19u, 20u, 21u, 30u}) rules.rule[c] = ControlRules::kStop;
  return rules;
}
constexpr ControlRules kWordRules = make_word_rules();

// In a note, which reads as one line, paragraph ends are spaces.
constexpr ControlRules make_note_rules() {
  ControlRules rules = make_word_rules();
  rules.rule[13] = ' ';
  return rules;
}
constexpr ControlRules kNoteRules = make_note_rules();

}  // namespace

WordTextCleaner::WordTextCleaner(StoryLines lines)
    : rules_(lines == StoryLines::OneLine ? &kNoteRules : &kWordRules) {}

void WordTextCleaner::put(char32_t c) {
  // Characters first: line ends, cells, hyphens; the controls 0 to 8 and the
  // optional hyphen leave no text.
  switch (c) {
    case 13:
    case 11:
    case 12:
    case 14: c = '\n'; break;  // paragraph end, line break, page or section break, column break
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
      // A field without a result leaves nothing, but for a phonetic guide's base.
      const std::optional<std::string_view> base = eq_base_text(std::string_view(held_).substr(field.begin + 1));
      if (base) {
        const std::string kept(*base);
        held_.resize(field.begin);
        held_ += kept;
      } else {
        held_.resize(field.begin);
      }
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

void WordTextCleaner::put_utf16le(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t taken = utf16_.append_le_text(current(), bytes, *rules_);
    if (2 * taken + 1 >= bytes.size()) return;
    put(static_cast<unsigned char>(bytes[2 * taken]));  // a field mark or hyphen: its high byte is 0
    bytes.remove_prefix(2 * taken + 2);
  }
}

void WordTextCleaner::put_cp1252(std::string_view bytes) {
  // A high surrogate that ended the last UTF-16 piece has no low half.
  utf16_.finish(current());
  while (!bytes.empty()) {
    const size_t taken = append_cp1252_text(current(), bytes, *rules_);
    if (taken == bytes.size()) return;
    put(static_cast<unsigned char>(bytes[taken]));
    bytes.remove_prefix(taken + 1);
  }
}

void WordTextCleaner::skip() { utf16_.finish(current()); }

void WordTextCleaner::row_end() {
  utf16_.finish(current());
  put('\n');
}

void WordTextCleaner::finish() {
  utf16_.finish(current());
  ready_ += held_;
  held_.clear();
  open_.clear();
}

WordTextWriter::WordTextWriter(ReadBudget& budget) : out_(budget.max_chars(), "", 0), budget_(budget) {
  out_.count_into(budget);
}

void WordTextWriter::reserve_for(uint64_t units, uint64_t stream_bytes) {
  // Only the pages the text fills are ever touched. Text is seldom longer
  // than twice its stream bytes (UTF-16 gives at most 1.5 bytes a byte), and
  // the budget's bounds keep a hostile count from reserving more than the
  // answer may hold; a longer text grows the string as usual.
  constexpr uint64_t kBytesPerUnit = 3;
  constexpr uint64_t kLastBlock = 65536;  // the block that passes a budget is written whole
  uint64_t bytes = std::min({units * kBytesPerUnit, 2 * stream_bytes, budget_.byte_limit()});
  for (const std::optional<uint64_t>& cut : {budget_.max_chars(), budget_.stop_units()}) {
    if (cut) bytes = std::min(bytes, std::min(*cut, bytes) * kBytesPerUnit + kLastBlock);
  }
  out_.reserve(static_cast<size_t>(bytes));
}

void WordTextWriter::write(std::string_view text) {
  // Leading white space of the document goes, trailing white space waits for
  // more text; only the ends of each piece of text are looked at.
  const std::string_view core = trim_unicode_whitespace(text);
  if (core.empty()) {
    if (!heading_.empty()) {
      heading_space_.append(text);
    } else if (started_) {
      space_.append(text);
    }
    return;
  }
  const size_t end = static_cast<size_t>(core.data() - text.data()) + core.size();
  if (!heading_.empty()) {
    // The heading on a line of its own, then the section's text as it came.
    std::string head = started_ ? "\n" : "";
    head.append(heading_).append("\n").append(heading_space_);
    heading_.clear();
    heading_space_.clear();
    out_.push(head, text.substr(0, end));
  } else {
    out_.push(space_, started_ ? text.substr(0, end) : core);
  }
  started_ = true;
  space_.assign(text.substr(end));
}

void WordTextWriter::section(std::string heading) {
  heading_ = std::move(heading);
  heading_space_.clear();
  space_.clear();
}

void WordTextWriter::next_line() {
  if (!heading_.empty()) {
    heading_space_.clear();
  } else if (started_) {
    space_.assign("\n");
  }
}

std::string WordTextWriter::take_text() && {
  const bool cut = out_.full();
  std::string text = std::move(out_).take_text();
  // A cut at the byte bound may end in white space.
  if (cut) text.resize(trim_unicode_whitespace(text).size());
  return text;
}

OleResult<bool> write_cp_range(std::string_view word, const std::vector<Piece>& pieces, const PieceMarks& marks,
                               uint32_t start, uint32_t end, const ReadBudget& budget, WordTextWriter& out,
                               StoryLines lines) {
  if (start >= end) return !out.full();
  WordTextCleaner cleaner(lines);
  // The first piece that ends after `start`: pieces are in CP order.
  auto piece = std::upper_bound(pieces.begin(), pieces.end(), start,
                                [](uint32_t cp, const Piece& p) { return cp < p.end_cp; });
  for (; piece != pieces.end() && piece->start_cp < end; ++piece) {
    const uint64_t from = start > piece->start_cp ? start - piece->start_cp : 0;
    const uint64_t to = std::min(piece->end_cp, end) - piece->start_cp;
    for (uint64_t block = from; block < to; block += kBlockUnits) {
      if (budget.cancelled()) return fail(OleError::cancelled());
      const uint64_t count = std::min(kBlockUnits, to - block);
      put_piece_units(word, *piece, block, count, marks, cleaner);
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
  cleaner.finish();
  out.write(cleaner.ready());
  return !out.full();
}

std::string clean_word_text(std::string_view text) {
  // Through the reader's own path: the text as the UTF-16LE a piece stores.
  std::string units;
  units.reserve(2 * text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_step(text, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    const auto unit = [&units](uint32_t u) {
      units += static_cast<char>(u & 0xFF);
      units += static_cast<char>(u >> 8);
    };
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  WordTextCleaner cleaner;
  cleaner.put_utf16le(units);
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

}  // namespace tessel::doc
