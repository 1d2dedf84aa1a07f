/*
 * Fetches one file's preview image, decodes it from Base64 and writes the bytes to a file or
 * standard output. write_preview drives the steps and turns each failure into a complaint on
 * standard error and a status. The output is opened only once the image has been decoded, so a run
 * that finds no image leaves an existing file as it was.
 */
#include "cli/preview.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <variant>

#include "cli/format.hpp"
#include "commands/thumbnail.hpp"

namespace tessel::cli {
namespace {

// Maps a byte to its 6-bit value, or to -1 outside the alphabet. "=" is -1 too, so padding
// anywhere but at the end is refused.
constexpr std::array<int8_t, 256> base64_values() {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = base64_values();

// Empty when written, else the system's text of the failure.
std::string write_file(const std::string& out, std::string_view bytes, Console& console) {
  if (out == "-") return console.out(bytes) ? std::string() : console.out_error();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  std::string error;
  // A write may take only part of the bytes, so the loop drops what was taken and goes on; an
  // interrupted call is simply repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n == 0 ? "nothing was written" : std::strerror(errno);
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close. An earlier error is kept, as it is the
  // cause.
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  return error;
}

// The complaint for a result with no image; empty for an image.
std::string complaint_of(const InputFile& file, const ThumbnailResult& result) {
  if (std::holds_alternative<ThumbnailNotFound>(result)) {
    return complaint_line(file.path, "not_found", "the file carries no preview image");
  }
  if (const auto* rejected = std::get_if<Rejected>(&result)) return complaint_for(file.path, *rejected);
  if (const auto* fallback = std::get_if<Fallback>(&result)) return complaint_for(file.path, file.ext, *fallback);
  return std::string();
}

}  // namespace

// Four letters of 6 bits fill a 24-bit group, which yields three bytes. With padding, the short
// group is shifted up to its full place first: "TWE=" collects 19, 22 and 4, is shifted by 6 to
// 0x4D6100, and gives the two bytes "Ma". Empty text gives empty bytes, not a failure.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  const size_t letters = text.size() - padding;
  for (size_t i = 0; i < letters; ++i) {
    const int8_t value = kBase64Values[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8));
      bytes.push_back(static_cast<char>(group));
      group = 0;
    }
  }
  if (padding == 1) {
    group <<= 6;
    bytes.push_back(static_cast<char>(group >> 16));
    bytes.push_back(static_cast<char>(group >> 8));
  } else if (padding == 2) {
    group <<= 12;
    bytes.push_back(static_cast<char>(group >> 16));
  }
  return bytes;
}

int write_preview(const CliOptions& options, const InputFile& file, Console& console, const CancelFlag& cancel) {
  const std::optional<ThumbnailResult> result = extract_thumbnail(file.path, file.ext, std::nullopt, cancel);
  if (!result) return kExitInterrupted;
  // The record is written for a result without an image as well; the complaint and status 1 still
  // follow below.
  if (options.json) {
    auto object = result_json(*result);
    if (!object.ok()) {
      console.err(complaint_line(file.path, kSerializeError, object.error().message()));
      return 1;
    }
    if (!console.out(json_record(file.path, object.value()))) {
      console.err(std::string(kProgramName) + ": cannot write standard output: " + console.out_error() + "\n");
      return 1;
    }
  }
  if (const std::string complaint = complaint_of(file, *result); !complaint.empty()) {
    console.err(complaint);
    return 1;
  }
  // Reached only when complaint_of had nothing to say; std::get throws if the result is anything
  // but ThumbnailOk.
  const auto& image = std::get<ThumbnailOk>(*result);
  const std::optional<std::string> bytes = decode_base64(image.data_base64);
  if (!bytes) {
    console.err(complaint_line(file.path, "internal_error", "the preview image's Base64 text did not decode"));
    return 1;
  }
  // `options.thumbnail` is dereferenced unchecked, so callers must have it set.
  if (const std::string error = write_file(*options.thumbnail, *bytes, console); !error.empty()) {
    console.err(std::string(kProgramName) + ": " + *options.thumbnail + ": " + error + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tessel::cli
