/*
 * Lets a test list a corpus folder, look up each document's manifest entry by path, open the
 * document as a verified archive and turn phrase mismatches into messages.
 */
#include "support/corpus_check.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "support/paths.hpp"

namespace tessel::test {

std::map<std::string, ManifestEntry> manifest_by_path(std::string_view folder) {
  std::map<std::string, ManifestEntry> listed;
  for (ManifestEntry& entry : corpus_manifest(folder)) {
    // Copied first, because the entry that owns this string is moved from on the next line. When
    // two rows share a path, emplace keeps the first.
    std::string path = entry.path;
    listed.emplace(std::move(path), std::move(entry));
  }
  return listed;
}

std::vector<std::string> corpus_documents(const std::string& folder, std::string_view extension) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& item : std::filesystem::directory_iterator(corpus_path(folder), error)) {
    if (item.path().extension() == extension) names.push_back(folder + "/" + item.path().filename().string());
  }
  // Directory order is unspecified, so sorting keeps runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

ZipResult<ZipArchive> open_zip_file(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return fail(ZipGateError::io(file.error()));
  const CancelFlag never{false};
  return open_and_verify(std::move(file).value(), ZipLimits::standard(), never);
}

std::vector<std::string> phrase_faults(const ManifestEntry& entry, std::string_view text) {
  std::vector<std::string> faults;
  for (const std::string& phrase : entry.verified_phrases) {
    if (text.find(phrase) == std::string_view::npos) faults.push_back(entry.path + " lacks «" + phrase + "»");
  }
  for (const std::string& phrase : entry.absent_phrases) {
    if (text.find(phrase) != std::string_view::npos) faults.push_back(entry.path + " holds «" + phrase + "»");
  }
  return faults;
}

}  // namespace tessel::test
