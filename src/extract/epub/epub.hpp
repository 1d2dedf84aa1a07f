#pragma once
// EPUB books: the chapters of the spine in reading order, each as paragraphs
// separated by blank lines, headings marked with "#". Books protected by DRM
// (a rights file, or encryption other than font obfuscation) are refused
// before any chapter is read.
//
//   auto text = extract_epub(archive, budget, cancel);
//   if (!text) return reject_of(text.error());

#include <string>

#include "extract/common/read_budget.hpp"
#include "cancel.hpp"
#include "reject_code.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

struct EpubError {
  enum class Kind { Zip, Drm, Malformed };
  Kind kind = Kind::Malformed;
  ZipGateError zip;  // for Zip
  std::string text;  // the detail for Drm, the whole message for Malformed

  static EpubError from_zip(ZipGateError error) { return {Kind::Zip, std::move(error), {}}; }
  static EpubError drm(std::string detail) { return {Kind::Drm, {}, std::move(detail)}; }
  static EpubError malformed(std::string message) { return {Kind::Malformed, {}, std::move(message)}; }

  bool is_cancelled() const { return kind == Kind::Zip && zip.is_cancelled(); }
  std::string message() const;
  RejectCode reject_code() const;
};

// The book's text, or why it cannot be read. The flag is looked at before
// each chapter.
Result<std::string, EpubError> extract_epub(const ZipArchive& archive, const TextBudget& budget, const CancelFlag& cancel);

}  // namespace tessel
