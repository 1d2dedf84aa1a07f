#pragma once
// XMind mind maps (the JSON format: a ZIP archive holding content.json) as
// a Markdown outline: one "# {sheet title}" per sheet, then one list item
// per topic, indented two spaces per level. Maps of the older XML format
// are refused with their own message.

#include <string>

#include "cancel.hpp"
#include "extract/common/read_budget.hpp"
#include "reject_code.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

struct XmindError {
  enum class Kind {
    Zip,         // reading content.json failed: `zip` says why
    Encrypted,   // manifest.json marks an entry as encrypted
    Unreadable,  // every other reason, the legacy format included
  };
  Kind kind = Kind::Unreadable;
  std::string text;  // the finished message for Encrypted and Unreadable
  ZipGateError zip;  // for Zip

  static XmindError from_zip(ZipGateError error) { return {Kind::Zip, {}, std::move(error)}; }
  static XmindError encrypted(std::string text) { return {Kind::Encrypted, std::move(text), {}}; }
  static XmindError unreadable(std::string text) { return {Kind::Unreadable, std::move(text), {}}; }

  bool is_cancelled() const { return kind == Kind::Zip && zip.is_cancelled(); }
  std::string message() const;
  RejectCode reject_code() const;
};

// The outline of every sheet, sheets separated by one empty line. The whole
// of content.json is checked before anything is written; writing stops once
// the budget is used (the text so far is the answer). The flag is looked at
// while content.json is parsed and checked and before each outline line.
Result<std::string, XmindError> extract_xmind(const ZipArchive& archive, const TextBudget& budget, const CancelFlag& cancel);

}  // namespace tessel
