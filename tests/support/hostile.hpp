#pragma once
// Small files built to blow up: parts that refer to one piece of text again
// and again, text nested deeper than any real document, counts that promise
// far more than the bytes hold. The tests bound the memory and the text each
// one costs; the benchmark runs the same shapes larger.
//
//   for (const HostileShape& shape : hostile_shapes(1)) { ... extract_file(...) ... }

#include <string>
#include <vector>

#include "platform/zip_gate.hpp"

namespace tessel::test {

struct HostileShape {
  std::string name;   // what the file does, for failure messages
  std::string ext;    // the extension it is read under
  std::string bytes;  // the whole file
  // The bytes the readers may read (for a package: every entry inflated;
  // for a compound file: the file), the base of the bounds.
  size_t input_bytes = 0;
};

// Every shape below, at `scale` times its test size (1: a few kilobytes each).
std::vector<HostileShape> hostile_shapes(int scale);

// One builder per format family, each in its own source file.
std::vector<HostileShape> hostile_xlsx(int scale);
std::vector<HostileShape> hostile_legacy(int scale);  // Word 97 and PowerPoint 97
std::vector<HostileShape> hostile_odt(int scale);
std::vector<HostileShape> hostile_epub(int scale);
std::vector<HostileShape> hostile_xmind(int scale);
std::vector<HostileShape> hostile_ooxml(int scale);  // DOCX and PPTX

// A package shape: `bytes` a finished ZIP archive, `input_bytes` the sum of
// its entries' sizes.
HostileShape zip_shape(std::string name, std::string ext, std::string bytes, size_t inflated_bytes);

// Whether a reader's text keeps to the bound every reader is held to, for
// input of `input_bytes` (fuzz targets trap when it does not).
bool text_within_input_bound(size_t text_bytes, size_t input_bytes);
// Every entry's inflated size added up: what the readers of the archive may read.
size_t inflated_bytes(const ZipArchive& archive);

}  // namespace tessel::test
