// The forgiving tag reader over any text: the markup it hands on must be
// sound (every close names the innermost open element, no more elements
// open than the input has bytes, text valid UTF-8 and no longer than the
// input) and its collected text valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/epub/chapter.hpp"
#include "utf8.hpp"

using namespace tessel::epub;

namespace {

class CheckedMarkup final : public MarkupSink {
 public:
  explicit CheckedMarkup(size_t input_size) : input_size_(input_size) {}

  void open(std::string_view name) override {
    // Each start tag takes at least two bytes of the input.
    if (open_.size() >= input_size_) __builtin_trap();
    open_.emplace_back(name);
  }
  void close(std::string_view name) override {
    if (open_.empty() || open_.back() != name) __builtin_trap();
    open_.pop_back();
  }
  void leaf(std::string_view) override {}
  void text(std::string_view text) override {
    text_bytes_ += text.size();
    if (text_bytes_ > input_size_ || !tessel::is_valid_utf8(text)) __builtin_trap();
  }
  bool balanced() const { return open_.empty(); }

 private:
  size_t input_size_;
  size_t text_bytes_ = 0;
  std::vector<std::string> open_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader sees decoded chapter text, which is always valid UTF-8.
  const std::string text = tessel::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckedMarkup checked(text.size());
  read_tag_soup(text, checked);
  if (!checked.balanced()) __builtin_trap();
  TextCollector collector;
  read_tag_soup(text, collector);
  if (!tessel::is_valid_utf8(collector.take_text())) __builtin_trap();
  return 0;
}
