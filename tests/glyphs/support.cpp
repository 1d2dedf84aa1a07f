/*
 * Makes test images and runs the tested program, both through shell commands whose results come
 * back from files. Images come either from convert, which text_image reaches through
 * convert_image, or from bytes put together by the chunk writers. A program run keeps its input,
 * output and error text in a scratch folder, which is removed once the results are in memory.
 */
#include "support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "reading_set.hpp"

namespace tessel::glyphs::test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing output shows up in the
// caller's checks and not here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Most significant byte first, as PNG wants its numbers: 20000 (0x4E20) becomes 00 00 4E 20.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts only the data, while the CRC covers the type and the data, which is why both
// are joined in `body` first. `type` must hold at least four characters.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

// The process id keeps test processes that run side by side apart. A second call with the same
// name in one process deletes what the first left there.
fs::path scratch_dir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tessel-glyphs-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<std::uint8_t> convert_image(const std::string& args, const std::string& format, const fs::path& output) {
  const std::string command = "/usr/bin/convert " + args + " " + shell_quoted(format + ":" + output.string());
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  const std::string bytes = read_file(output);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> text_image(const fs::path& output, const std::string& text, const char* font, int width,
                                     int height, int point_size) {
  // The text starts half a point size from the left, with its baseline a third of one below the
  // middle: height 100 and size 40 give +20+63.
  const std::string args = "-size " + std::to_string(width) + "x" + std::to_string(height) + " xc:white -font " +
                           shell_quoted(font) + " -pointsize " + std::to_string(point_size) + " -fill black -annotate +" +
                           std::to_string(point_size / 2) + "+" + std::to_string(height / 2 + point_size / 3) + " " +
                           shell_quoted(text);
  return convert_image(args, "png", output);
}

std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IEND", {});
  return png;
}

Run run_glyphs_program(const std::vector<std::string>& args, const std::vector<std::uint8_t>& input) {
  const fs::path dir = scratch_dir("run");
  write_file(dir / "in", input);
  // The engine's OpenMP threads spin while they wait; with the suite's
  // parallel runs they would starve each other.
  std::string command = "OMP_THREAD_LIMIT=1 " + shell_quoted(TESSEL_GLYPHS_PATH);
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  command += " <" + shell_quoted((dir / "in").string()) + " >" + shell_quoted((dir / "out").string()) + " 2>" +
             shell_quoted((dir / "err").string());
  const int status = std::system(command.c_str());
  Run run;
  // -1 stands for a shell that did not exit normally, and cannot be confused with an exit code,
  // which is 0 to 255.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(dir / "out");
  run.err = read_file(dir / "err");
  fs::remove_all(dir);
  return run;
}

}  // namespace tessel::glyphs::test
