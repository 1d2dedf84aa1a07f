/*
 * Turns one extraction result into the strings the batch later prints, without writing anything
 * itself. The complaint is settled first and decides whether the file failed; the output follows
 * in JSON or text form. The functions share no mutable state, so workers can format different
 * files at the same time.
 */
#include "cli/format.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "cli/options.hpp"
#include "extract/dispatch.hpp"
#include "extract/file_kind.hpp"

namespace tessel::cli {
namespace {

std::string json_string(std::string_view text) {
  // Without the replace handler, dump throws on bytes that are not UTF-8, which a path may
  // contain. The indent of -1 keeps the value on one line.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string fallback_message(FallbackReason reason, std::string_view ext) {
  if (reason == FallbackReason::RedactionPresent) {
    return "the presentation carries redaction markers, so its text is left to the host";
  }
  const std::string normalized = normalize_ext(ext);
  if (normalized.empty()) return "no reader for a file without an extension";
  return "no reader for files of type \"" + normalized + "\"";
}

void append_line(std::string& out, std::string_view text) {
  out += text;
  // Ends the text with a newline without doubling one: "abc" gains it, "abc\n" stays, and empty
  // text adds no blank line.
  if (!text.empty() && text.back() != '\n') out += '\n';
}

std::string text_record(const InputFile& file, const ExtractOk& ok, bool header) {
  std::string out;
  if (header) out += "==> " + file.path + " <==\n";
  append_line(out, ok.text);
  if (ok.tokens) {
    out += "--- uni ---\n";
    append_line(out, ok.tokens->uni);
    out += "--- bi ---\n";
    append_line(out, ok.tokens->bi);
  }
  return out;
}

}  // namespace

std::string json_record(std::string_view path, const ResultJson& result) {
  // The result is spliced in as it stands, so it must already be valid JSON, and free of raw
  // newlines for the record to stay one line.
  return "{\"path\":" + json_string(path) + ",\"result\":" + result.text + "}\n";
}

std::string complaint_line(std::string_view path, std::string_view code, std::string_view message) {
  std::string line(kProgramName);
  line += ": ";
  line += path;
  line += ": ";
  line += code;
  line += ": ";
  line += message;
  line += '\n';
  return line;
}

std::string complaint_for(std::string_view path, const Rejected& rejected) {
  return complaint_line(path, reject_code_name(rejected.code), rejected.message);
}

std::string complaint_for(std::string_view path, std::string_view ext, const Fallback& fallback) {
  return complaint_line(path, fallback_reason_name(fallback.reason), fallback_message(fallback.reason, ext));
}

FileOutcome format_extraction(const InputFile& file, const std::optional<ExtractResult>& result,
                              const OutputStyle& style) {
  FileOutcome outcome;
  // Neither failed nor given a complaint, so a stopped file does not count against the run.
  if (!result) {
    outcome.cancelled = true;
    return outcome;
  }
  if (const auto* rejected = std::get_if<Rejected>(&*result)) outcome.complaint = complaint_for(file.path, *rejected);
  if (const auto* fallback = std::get_if<Fallback>(&*result)) {
    outcome.complaint = complaint_for(file.path, file.ext, *fallback);
  }
  // Relies on both complaint builders returning non-empty text, which the program name and
  // separators ensure.
  outcome.failed = !outcome.complaint.empty();
  if (style.json) {
    auto object = result_json(*result);
    if (!object.ok()) {
      // Replaces an earlier complaint, and the output stays empty, so no partial record is
      // printed.
      outcome.complaint = complaint_line(file.path, kSerializeError, object.error().message());
      outcome.failed = true;
      return outcome;
    }
    outcome.out = json_record(file.path, object.value());
    return outcome;
  }
  // Refusals and fallbacks print nothing on standard output in text mode.
  if (const auto* ok = std::get_if<ExtractOk>(&*result)) outcome.out = text_record(file, *ok, style.headers);
  return outcome;
}

}  // namespace tessel::cli
