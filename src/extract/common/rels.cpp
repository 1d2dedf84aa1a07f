/*
 * Turns references written inside a package into entry names by working on text alone, without
 * looking up whether the entry exists. Both resolvers refuse references with a URI scheme, decode
 * percent escapes, and fold the result onto the directory of the referring part. They differ on
 * bad input: resolve_target answers with an empty string when decoding fails, while
 * resolve_epub_href falls back to the href as written.
 */
#include "extract/common/rels.hpp"

#include <algorithm>
#include <vector>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

// Folds the segments of `path` onto `kept`: empty and "." segments vanish,
// ".." drops the last kept segment when there is one.
void fold_segments(std::string_view path, std::vector<std::string_view>& kept) {
  size_t pos = 0;
  // The bound includes the end, so a path ending in '/' gets one more round with an empty segment,
  // which is dropped.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    // The kept views point into `path`, so its text must outlive the vector.
    kept.push_back(seg);
  }
}

std::string join_segments(const std::vector<std::string_view>& segments) {
  std::string out;
  for (std::string_view seg : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

// The non-empty segments of `base` before its last '/', taken as written.
std::vector<std::string_view> base_directory_segments(std::string_view base) {
  // "word/document.xml" gives "word"; a base without '/' lies at the root and gives nothing.
  std::vector<std::string_view> out;
  size_t last = base.rfind('/');
  if (last == std::string_view::npos) return out;
  std::string_view dir = base.substr(0, last);
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t slash = dir.find('/', pos);
    if (slash == std::string_view::npos) slash = dir.size();
    if (slash > pos) out.push_back(dir.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// Must be asked before normalizing, which drops empty segments and would turn "//host/x" into the
// entry name "host/x".
bool is_network_path(std::string_view href) {
  if (href.size() < 2) return false;
  bool first = href[0] == '/' || href[0] == '\\';
  bool second = href[1] == '/' || href[1] == '\\';
  return first && second;
}

}  // namespace

bool has_uri_scheme(std::string_view ref) {
  if (ref.empty() || !is_ascii_alpha(ref[0])) return false;
  for (size_t i = 1; i < ref.size(); ++i) {
    char c = ref[i];
    if (c == ':') return true;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string normalize_zip_path(std::string_view path) {
  std::vector<std::string_view> kept;
  fold_segments(path, kept);
  return join_segments(kept);
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  if (text.find('%') == std::string_view::npos) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text, so "%4" at the end is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes: "%C3%A9" is valid
  // only as a pair.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string resolve_target(std::string_view base, std::string_view target) {
  if (has_uri_scheme(target)) return {};
  std::optional<std::string> decoded = percent_decode_strict(target);
  if (!decoded) return {};
  // Done after decoding, so an escaped backslash (%5C) also becomes a separator.
  std::replace(decoded->begin(), decoded->end(), '\\', '/');
  std::vector<std::string_view> segments;
  // A leading '/' starts from the package root. Otherwise, from "ppt/slides/slide1.xml", the
  // target "../media/image1.png" starts with "ppt" and "slides", drops "slides" and gives
  // "ppt/media/image1.png".
  if (!decoded->starts_with('/')) segments = base_directory_segments(base);
  fold_segments(*decoded, segments);
  return join_segments(segments);
}

std::optional<std::string> resolve_epub_href(std::string_view base, std::string_view href) {
  href = trim_unicode_whitespace(href);
  if (has_uri_scheme(href)) return std::nullopt;
  if (is_network_path(href)) return std::nullopt;
  // Fragment and query are cut before decoding, so an escaped "%23" stays part of the file name.
  href = href.substr(0, href.find('#'));
  href = href.substr(0, href.find('?'));
  if (href.empty()) return normalize_zip_path(base);
  std::string path = percent_decode_strict(href).value_or(std::string(href));
  if (path.starts_with('/')) return normalize_zip_path(path);
  size_t last = base.rfind('/');
  // Keeps the slash after the directory, so the path can be appended directly.
  std::string joined(last == std::string_view::npos ? std::string_view() : base.substr(0, last + 1));
  joined += path;
  return normalize_zip_path(joined);
}

}  // namespace tessel
