#include "extract/xlsx/book_text.hpp"

#include <algorithm>

#include "extract/xlsx/tree.hpp"
#include "utf8.hpp"

namespace tessel::xlsx {
namespace {

// Kept free below the byte bound for the note that may lead the text once
// every sheet has been read (a few words and a count).
constexpr uint64_t kBannerRoom = 256;

}  // namespace

void BookText::start_sheet(std::string_view heading) {
  book_data_ = book_data_ || sheet_data_;
  sheet_data_ = false;
  append(any_sheet_ ? "\n\n" : "", heading);
  any_sheet_ = true;
  rows_start_ = mark();
}

void BookText::add_line(std::string_view line) { append("\n", line); }

void BookText::add_text_line(std::string_view line) {
  sheet_data_ = true;
  append("\n", line);
}

uint64_t BookText::room() const {
  const uint64_t left = budget_.bytes_left();
  return full_ || left <= kBannerRoom ? 0 : left - kBannerRoom;
}

void BookText::add_row(std::string_view line, bool sheet_has_data) {
  sheet_data_ = sheet_has_data;
  append("\n", line);
}

bool BookText::stopped() const { return full_ || (budget_.past_stop() && (book_data_ || sheet_data_)); }

void BookText::drop_rows() {
  const Mark& m = rows_start_;
  text_.resize(m.size);
  budget_.rewind(m.counted);
  full_ = m.full;
  sheet_data_ = false;
}

std::string BookText::take(std::string_view banner) && {
  if (!banner.empty()) text_.insert(0, std::string(banner) + "\n\n");
  return std::move(text_);
}

void BookText::append(std::string_view head, std::string_view tail) {
  const uint64_t room = this->room();
  if (room == 0) {
    full_ = true;
    return;
  }
  const uint64_t size = head.size() + tail.size();
  if (size >= room) full_ = true;
  if (budget_.past_stop()) {
    budget_.count_text(std::min(size, room), 0);
    return;
  }
  // Only what fits is copied; the head is a line end or two.
  const size_t start = text_.size();
  const size_t keep = static_cast<size_t>(std::min(size, room));
  text_.append(head.substr(0, keep));
  if (keep > head.size()) text_.append(tail.substr(0, utf8_prefix_cut(tail, keep - head.size())));
  const std::string_view added = std::string_view(text_).substr(start);
  budget_.count_text(added.size(), budget_.counts_units() ? utf16_length(added) : 0);
}

BookText::Mark BookText::mark() const { return Mark{text_.size(), budget_.counted(), full_}; }

}  // namespace tessel::xlsx
