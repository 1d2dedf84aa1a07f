#pragma once
// What the format benchmarks do with corpus files: list them, extract one
// through the dispatcher as the sidecar would, and report the peak memory of
// extracting a list of them (run in a fresh process of the benchmark).

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extract/dispatch.hpp"
#include "peer_table.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"

namespace tessel::bench {

// The paths of the corpus documents in `folder` whose names end in `suffix`, sorted.
inline std::vector<std::string> corpus_files(std::string_view folder, std::string_view suffix) {
  std::vector<std::string> files;
  for (const std::string& name : test::corpus_documents(folder, suffix)) files.push_back(test::corpus_path(name));
  return files;
}

// Whether "extract_file" on `path` with extension `ext` gives text.
inline bool extracts_text(const std::string& path, std::string_view ext) {
  const CancelFlag cancel{false};
  auto result = extract_file(path, ext, ExtractOptions{}, cancel);
  return result && std::holds_alternative<ExtractOk>(*result);
}

// Extracts every file once and prints this process's peak memory in KiB.
inline int print_peak_of_extracting(const std::vector<std::string>& files, std::string_view ext) {
  for (const std::string& path : files) (void)extracts_text(path, ext);
  std::printf("%ld\n", own_peak_kib());
  return 0;
}

}  // namespace tessel::bench
