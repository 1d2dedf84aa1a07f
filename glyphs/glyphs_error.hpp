#pragma once
// The one error type of tessel-glyphs. Each kind maps to an exit status and a
// finished line for standard error.

#include <string>

namespace tessel::glyphs {

struct GlyphsError {
  enum class Kind {
    Decode,       // the bytes are no image we read (or one we refuse to)
    Recognition,  // the recognition engine failed; `detail` says why
  };
  Kind kind;
  std::string detail;

  static GlyphsError decode() { return {Kind::Decode, {}}; }
  static GlyphsError recognition(std::string why) { return {Kind::Recognition, std::move(why)}; }

  // The text written to standard error, without the newline.
  std::string message() const {
    if (kind == Kind::Decode) return "cannot decode input image";
    return "recognition failed: " + detail;
  }
  int exit_status() const { return kind == Kind::Decode ? 2 : 3; }
};

}  // namespace tessel::glyphs
