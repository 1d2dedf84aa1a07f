#pragma once
// The extraction dispatcher: one table of the formats the front end knows,
// from which it picks a reader by the extension and the first bytes (the
// sniffing is `file_kind`'s), maps reader errors to reject codes and finishes
// the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "extract/common/read_budget.hpp"
#include "extract/file_kind.hpp"
#include "protocol.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

struct ExtractOptions {
  std::optional<uint64_t> max_chars;       // extractor budget, UTF-16 units
  std::optional<uint64_t> max_body_chars;  // final cut, UTF-16 units
  std::vector<std::string> redact_namespaces;
  bool tokenize = false;
};

// Nothing when the request was cancelled.
std::optional<ExtractResult> extract_file(const std::string& path, std::string_view ext,
                                          const ExtractOptions& options, const CancelFlag& cancel);

// Whether some reader serves files of this extension (as sent; it is
// normalised first). Every other extension answers "unsupported_format".
bool serves_extension(std::string_view ext);

// The entries of a ZIP package that the reader of this extension (as sent)
// asks for, by stored name; null where no ZIP package is read.
KeepEntry package_parts_read(std::string_view ext);

// The container of a format whose first bytes choose how it is read (the
// extension normalised): the formats read here, and the ones the front end
// knows without a reader of their text (HWP and HWPX, which carry previews).
// Nothing for the text formats and unknown extensions.
std::optional<Container> container_of(std::string_view normalized_ext);

// The units the answer's text is cut to: "maxBodyChars", or 1000000 when
// tokens are asked for without it; absent: the text is kept whole.
std::optional<uint64_t> body_cut_units(const ExtractOptions& options);
// What the request lets a reader write: its own budget, and the cut past
// which nothing it reads reaches the answer.
TextBudget text_budget_of(const ExtractOptions& options);

// The "ok" result: the body cut (to 1000000 units by default when tokens are
// asked for) and the tokens of the cut text. Nothing when the flag is set
// while the tokens are made.
std::optional<ExtractResult> finalize_ok(std::string text, const ExtractOptions& options, const CancelFlag& cancel);

}  // namespace tessel
