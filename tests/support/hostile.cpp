/*
 * Gathers the shapes of every format family into one list and computes the sizes that the bounds
 * on readers are checked against.
 */
#include "support/hostile.hpp"

#include <utility>

#include "extract/common/read_budget.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_shapes(int scale) {
  std::vector<HostileShape> all;
  for (auto* family : {hostile_xlsx, hostile_legacy, hostile_odt, hostile_epub, hostile_xmind, hostile_ooxml}) {
    for (HostileShape& shape : family(scale)) all.push_back(std::move(shape));
  }
  return all;
}

HostileShape zip_shape(std::string name, std::string ext, std::string bytes, size_t inflated_bytes) {
  return HostileShape{std::move(name), std::move(ext), std::move(bytes), inflated_bytes};
}

// The bound grows linearly with the input, plus a fixed allowance that leaves room for tiny
// inputs; text of exactly the bound still passes.
bool text_within_input_bound(size_t text_bytes, size_t input_bytes) {
  return text_bytes <= kTextBytesPerInputByte * input_bytes + kTextAllowanceBytes;
}

size_t inflated_bytes(const ZipArchive& archive) {
  size_t total = 0;
  for (const ZipEntryInfo& entry : archive.entries()) total += static_cast<size_t>(entry.inflated_size);
  return total;
}

}  // namespace tessel::test
