#pragma once
// A hint for large buffers about to be written once from start to end (an
// answer line as large as its document): on Linux, the whole 2 MiB pages
// inside them are backed by huge pages when first written, one fault each
// instead of 512. Elsewhere, and for small buffers, it does nothing.
//
//   std::string line;
//   line.reserve(size);
//   advise_huge_pages(line.data(), line.capacity());
//   ... write the line ...

#include <cstddef>

namespace tessel {

void advise_huge_pages(char* data, size_t size);

}  // namespace tessel
