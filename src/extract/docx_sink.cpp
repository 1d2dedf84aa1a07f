#include <unicode/uchar.h>

#include <limits>

#include "extract/docx_parts.hpp"
#include "utf8.hpp"

namespace tessel::docx {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

void TextSink::push(std::string_view head, std::string_view tail) {
  if (full_) return;
  if (!ends_.empty()) text_.push_back('\n');
  text_.append(head);
  text_.append(tail);
  ends_.push_back(text_.size());
  // Units only matter against a budget.
  if (!limit_) return;
  const uint64_t cost = utf16_length(head) + utf16_length(tail);
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  units_ = (cost >= max - units_) ? max : units_ + cost + 1;
  if (units_ >= *limit_) full_ = true;
}

void TextSink::clear_lines() {
  text_.clear();
  ends_.clear();
  units_ = 0;
  full_ = false;
}

std::string_view TextSink::line(size_t index) const {
  if (index >= ends_.size()) return {};
  // Every line but the first starts after the "\n" that ends the one before.
  const size_t begin = index == 0 ? 0 : ends_[index - 1] + 1;
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

bool TextSink::blank() const {
  // The "\n" between lines is white space itself, so the joined text decides.
  const std::string_view text(text_);
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!step.valid || !is_white_space(step.code_point)) return false;
    pos += step.length;
  }
  return true;
}

}  // namespace tessel::docx
