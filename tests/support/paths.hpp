#pragma once
#include <string>

namespace tessel::test {

// The repository's root, where tests run.
std::string source_dir();
// A document of the shared corpus, by its path inside the corpus.
std::string corpus_path(const std::string& relative);
// The built tessel-extractd program.
std::string extractd_path();
// The built tessel-extract program.
std::string extract_path();

}  // namespace tessel::test
