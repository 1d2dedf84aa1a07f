/*
 * Turns image bytes into a finished outcome: decode, measure the paper share, recognise the lines,
 * render the document. A failed Result ends the sequence early as a status and one error line, and
 * standard exceptions end it the same way, reported as recognition failures. A separate reader
 * gathers input from a descriptor under a size limit.
 */
#include "app.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "document.hpp"
#include "image.hpp"
#include "languages.hpp"
#include "recognizer.hpp"
#include "surface.hpp"

namespace tessel::glyphs {

namespace {

RunOutcome failed(const GlyphsError& error) { return {error.exit_status(), {}, error.message() + "\n"}; }

RunOutcome run_steps(const std::vector<std::string>& args, std::span<const std::uint8_t> bytes) {
  auto image = decode_image(bytes);
  if (!image) return failed(image.error());
  // Measured before recognition so the surface is gone before the engine
  // makes its own copies of the page.
  const double paper = paper_share(draw_over_white(image.value()));
  auto lines = recognize_text(image.value(), parse_language_list(args));
  if (!lines) return failed(lines.error());
  return {0, render_document(lines.value(), paper), {}};
}

}  // namespace

RunOutcome run_glyphs(const std::vector<std::string>& args, std::span<const std::uint8_t> image) {
  try {
    return run_steps(args, image);
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception handler, whose base class would otherwise catch this and
    // report its what() text.
    return failed(GlyphsError::recognition("out of memory"));
  } catch (const std::exception& error) {
    return failed(GlyphsError::recognition(error.what()));
  }
}

Result<std::vector<std::uint8_t>, GlyphsError> read_all(int fd, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count == 0) return bytes;
    if (count < 0 && errno == EINTR) continue;
    // Checked before the append, so the vector never holds more than limit bytes; exactly limit
    // bytes still succeed.
    if (count < 0 || bytes.size() + static_cast<std::size_t>(count) > limit) return fail(GlyphsError::decode());
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
}

}  // namespace tessel::glyphs
