/*
 * Collects items into one joined string and remembers where each ends, so single items can be read
 * back without separate copies. Two bounds can fill a writer: its own limit in UTF-16 units,
 * checked after an item is stored whole, and the shared ReadBudget, which can cut the item being
 * added. Once full, pushes are ignored until clear. The free helpers join parts and flatten cell
 * text.
 */
#include "extract/common/text_writer.hpp"

#include <algorithm>
#include <cstdint>

#include "saturating.hpp"
#include "utf8.hpp"

namespace tessel {

TextWriter::TextWriter(std::optional<uint64_t> limit, std::string_view separator)
    : TextWriter(limit, separator, utf16_length(separator)) {}

TextWriter::TextWriter(std::optional<uint64_t> limit, std::string_view separator, uint64_t separator_cost)
    : limit_(limit), separator_(separator), separator_cost_(separator_cost) {}

void TextWriter::push(std::string_view head, std::string_view tail) {
  if (full_) return;
  if (budget_ != nullptr && budget_->exhausted()) {
    full_ = true;
    return;
  }
  // Taken before the separator is added, so the separator's bytes count against the shared budget
  // as well.
  const size_t start = text_.size();
  // Tests the item count rather than the text, so an empty first item is still followed by a
  // separator.
  if (!ends_.empty()) text_.append(separator_);
  text_.append(head);
  text_.append(tail);
  if (budget_ != nullptr) count_in_budget(start);
  ends_.push_back(text_.size());
  // Units only matter against a budget.
  if (!limit_) return;
  const uint64_t item = utf16_length(head) + utf16_length(tail);
  // The first item pays the separator's cost too. With a limit of 10 and a cost of 1, "hello"
  // brings the count to 6 and a second "hello" to 12, which is kept whole and fills the writer.
  units_ = saturating_add(units_, saturating_add(item, separator_cost_));
  if (units_ >= *limit_) full_ = true;
}

void TextWriter::count_in_budget(size_t start) {
  const size_t left = static_cast<size_t>(std::min<uint64_t>(budget_->bytes_left(), SIZE_MAX));
  if (text_.size() - start > left) {
    // Cut before a continuation byte would be split from its lead.
    text_.resize(utf8_cut_back(text_, start + left, start));
    full_ = true;
  }
  const std::string_view added = std::string_view(text_).substr(start);
  // Measuring UTF-16 length takes another pass over the text, so it is skipped when the request
  // sets no stop.
  const uint64_t units = budget_->counts_units() ? utf16_length(added) : 0;
  budget_->count_text(added.size(), units);
  // The writer's own share is remembered so that clear can take back just that, leaving what
  // others counted.
  budget_bytes_ += added.size();
  budget_units_ += units;
  // Checked right away, so the caller sees full() after the push that used up the budget, not one
  // push later.
  if (budget_->exhausted()) full_ = true;
}

void TextWriter::clear() {
  // Must come before the two counts are zeroed, or nothing would be given back.
  if (budget_ != nullptr) budget_->uncount_text(budget_bytes_, budget_units_);
  budget_bytes_ = 0;
  budget_units_ = 0;
  text_.clear();
  ends_.clear();
  units_ = 0;
  // The limit and the attached budget stay; if the budget is still exhausted, the next push fills
  // the writer again.
  full_ = false;
}

std::string_view TextWriter::item(size_t index) const {
  if (index >= ends_.size()) return {};
  // Every item but the first starts after the separator that ends the one before.
  const size_t begin = index == 0 ? 0 : ends_[index - 1] + separator_.size();
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

bool TextWriter::blank() const {
  // Separators are white space or markup of the writer's own; only the items decide.
  for (size_t i = 0; i < ends_.size(); ++i) {
    const std::string_view text = item(i);
    size_t pos = 0;
    while (pos < text.size()) {
      const Utf8Step step = decode_utf8_step(text, pos);
      // A malformed byte counts as content, so such text is not blank. A writer without items is.
      if (!step.valid || !is_unicode_white_space(step.code_point)) return false;
      pos += step.length;
    }
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  size_t size = 0;
  for (const std::string& part : parts) size += part.size() + separator.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string collapse_cell_newlines(std::string text) {
  if (text.find('\n') == std::string::npos) return text;
  const std::string_view in(text);
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    Utf8Step step = decode_utf8_step(in, pos);
    // Each white-space run is judged as a whole: "a \n b" becomes "a b", while the double space in
    // "a  b\nc" is kept and only the line feed turns into a space.
    if (!is_unicode_white_space(step.code_point)) {
      out.append(in.substr(pos, step.length));
      pos += step.length;
      continue;
    }
    const size_t run_start = pos;
    bool has_line_feed = false;
    while (pos < in.size()) {
      step = decode_utf8_step(in, pos);
      if (!is_unicode_white_space(step.code_point)) break;
      has_line_feed = has_line_feed || step.code_point == '\n';
      pos += step.length;
    }
    if (has_line_feed) {
      out.push_back(' ');
    } else {
      out.append(in.substr(run_start, pos - run_start));
    }
  }
  return out;
}

}  // namespace tessel
