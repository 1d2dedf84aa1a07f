/*
 * Reads the tab-separated corpus manifest into entries and judges extracted text against them.
 * corpus_manifest splits each row into fields and then mines the free-text note for quoted
 * phrases, so the wording of a note decides what gets checked. phrase_faults looks only at the
 * verified and absent lists; expected phrases reach it once they have been copied into the
 * verified list.
 */
#include "support/manifest.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/paths.hpp"

namespace tessel::test {
namespace {

constexpr std::string_view kOpen = "\xC2\xAB";   // «
constexpr std::string_view kClose = "\xC2\xBB";  // »

// Empty fields are kept, so "a\t\tb" gives three fields and an empty line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::vector<std::string> phrases_after(std::string_view note, std::string_view marker) {
  std::vector<std::string> phrases;
  size_t pos = 0;
  while ((pos = note.find(marker, pos)) != std::string_view::npos) {
    pos += marker.size();
    // A marker with no opening quote directly after it is passed over; pos already stands past the
    // marker, so the scan still advances.
    if (note.substr(pos, kOpen.size()) != kOpen) continue;
    const size_t begin = pos + kOpen.size();
    const size_t end = note.find(kClose, begin);
    // An unclosed quote ends the scan, keeping the phrases found so far.
    if (end == std::string_view::npos) break;
    phrases.emplace_back(note.substr(begin, end - begin));
    pos = end + kClose.size();
  }
  return phrases;
}

namespace {

// "{kind} phrase (reason): «phrase»", the reason being any text without "): ".
std::vector<std::string> reasoned_phrases(std::string_view note, std::string_view marker) {
  std::vector<std::string> phrases;
  for (size_t pos = note.find(marker); pos != std::string_view::npos; pos = note.find(marker, pos)) {
    pos += marker.size();
    const size_t reason_end = note.find("): ", pos);
    if (reason_end == std::string_view::npos) break;
    // The tail begins at "): " itself, which lets phrases_after use that as its marker: "unread
    // phrase (footer): «Page 1»" gives "Page 1". Only the first phrase found belongs to this
    // marker.
    std::vector<std::string> found = phrases_after(note.substr(reason_end), "): ");
    if (!found.empty()) phrases.push_back(found.front());
    pos = reason_end;
  }
  return phrases;
}

}  // namespace

std::vector<ManifestEntry> corpus_manifest(std::string_view folder) {
  std::ifstream in(corpus_path("MANIFEST.tsv"));
  std::vector<ManifestEntry> entries;
  std::set<std::string> seen;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields = split_tabs(line);
    // Blank lines drop out here too, having a single field. The comparison is a plain prefix test,
    // so an empty folder matches every path.
    if (fields.size() < 5 || fields[0].compare(0, folder.size(), folder) != 0) continue;
    if (!seen.insert(fields[0]).second) continue;
    // The values are positional and must follow the order of the members in ManifestEntry; the
    // four empty lists are filled from the note below.
    ManifestEntry entry{fields[0], fields[1], fields[2], fields[3], fields[4], {}, {}, {}, {}};
    entry.verified_phrases = phrases_after(entry.note, "verified phrase: ");
    entry.absent_phrases = phrases_after(entry.note, "must not appear: ");
    entry.unread_phrases = reasoned_phrases(entry.note, "unread phrase (");
    entry.expected_phrases = reasoned_phrases(entry.note, "expected phrase (");
    // Once the readers find a row's expected phrases, they are held to them.
    if (expected_phrases_found(entry.path)) {
      entry.verified_phrases.insert(entry.verified_phrases.end(), entry.expected_phrases.begin(),
                                    entry.expected_phrases.end());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::map<std::string, ManifestEntry> corpus_manifest_by_path(std::string_view folder) {
  std::map<std::string, ManifestEntry> rows;
  for (ManifestEntry& entry : corpus_manifest(folder)) rows.emplace(entry.path, std::move(entry));
  return rows;
}

std::vector<std::string> corpus_documents(std::string_view folder, std::string_view suffix) {
  std::vector<std::string> names;
  // With the error code passed in, a folder that cannot be opened gives an empty list instead of
  // an exception.
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(corpus_path(std::string(folder)), error)) {
    const std::string file = item.path().filename().string();
    if (file.ends_with(suffix)) names.push_back(std::string(folder) + "/" + file);
  }
  // Directory iteration has no defined order, so sorting keeps the result the same between runs.
  std::sort(names.begin(), names.end());
  return names;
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
