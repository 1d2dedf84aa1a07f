#pragma once
// What the corpus tests of every package format do alike: open a document
// of the corpus as a verified archive, and hold its text against the
// manifest's phrases.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/manifest.hpp"
#include "zip_gate.hpp"

namespace tessel::test {

// The manifest rows of a corpus folder ("pptx/") keyed by their path.
std::map<std::string, ManifestEntry> manifest_by_path(std::string_view folder);

// The documents of a corpus folder ("pptx") whose names end in `extension`
// (".pptx"), as paths inside the corpus ("pptx/a.pptx"), sorted.
std::vector<std::string> corpus_documents(const std::string& folder, std::string_view extension);

// open_and_verify over the file at `path`, under the standard limits.
ZipResult<ZipArchive> open_zip_file(const std::string& path);

// One message for each verified phrase missing from `text` and each phrase
// found that must not appear; empty when the text is right.
std::vector<std::string> phrase_faults(const ManifestEntry& entry, std::string_view text);

}  // namespace tessel::test
