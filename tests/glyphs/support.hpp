#pragma once
// Helpers of the tessel-glyphs tests: images made with Debian's ImageMagick,
// hand-made image headers, and runs of the program as the host runs it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessel::glyphs::test {

inline const char* const kSansFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A fresh folder under the test temporary directory.
std::filesystem::path scratch_dir(const std::string& name);

// Runs /usr/bin/convert with `args` (already quoted for the shell) and
// returns the bytes it wrote to `output` in `format` ("png", "gif", ...).
// Fails the current test when convert fails.
std::vector<std::uint8_t> convert_image(const std::string& args, const std::string& format,
                                        const std::filesystem::path& output);

// One line of black text on a white canvas, as PNG.
std::vector<std::uint8_t> text_image(const std::filesystem::path& output, const std::string& text, const char* font,
                                     int width, int height, int point_size);

// A PNG that is only a signature, an IHDR chunk declaring this size and IEND.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height);

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs tessel-glyphs with the arguments and the bytes on standard input.
Run run_glyphs_program(const std::vector<std::string>& args, const std::vector<std::uint8_t>& input);

}  // namespace tessel::glyphs::test
