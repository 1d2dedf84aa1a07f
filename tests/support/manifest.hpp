#pragma once
// The shared corpus manifest (MANIFEST.tsv): one row per document with its
// origin and the phrases a correct extraction must (or must not) contain.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

struct ManifestEntry {
  std::string path;  // inside the corpus, e.g. "docx/tables.docx"
  std::string source_repository;
  std::string path_in_repository;
  std::string licence;
  std::string note;
  std::vector<std::string> verified_phrases;  // each «...» after "verified phrase: "
  std::vector<std::string> absent_phrases;    // each «...» after "must not appear: "
  // Each «...» of "unread phrase (reason): «...»": text the reader must not give.
  std::vector<std::string> unread_phrases;
  // Each «...» of "expected phrase (reason): «...»": text a correct reader
  // gives that ours did not when the row was written.
  std::vector<std::string> expected_phrases;
};

// Whether the readers now find the expected phrases of the row at `path`
// (then they count as verified phrases); the list is in expected_found.cpp.
bool expected_phrases_found(std::string_view path);

// Every row of the corpus manifest whose path starts with `folder` (e.g.
// "docx/"), in file order; a path listed twice is kept once. Empty when the
// manifest cannot be read.
std::vector<ManifestEntry> corpus_manifest(std::string_view folder);

// The same rows by path.
std::map<std::string, ManifestEntry> corpus_manifest_by_path(std::string_view folder);

// The corpus documents in `folder` (e.g. "epub") whose names end in `suffix`,
// as paths inside the corpus ("epub/lorem.epub"), in name order.
std::vector<std::string> corpus_documents(std::string_view folder, std::string_view suffix);

// What an extracted text gets wrong for its row: one line for each verified
// phrase it lacks and each absent phrase it holds.
std::vector<std::string> phrase_faults(const ManifestEntry& entry, std::string_view text);

// The phrases that follow `marker` in a note, each written as «phrase».
std::vector<std::string> phrases_after(std::string_view note, std::string_view marker);

}  // namespace tessel::test
