/*
 * Builds paths from macros set at compile time; the corpus is looked up beside the source tree,
 * not inside it.
 */
#include "support/paths.hpp"

namespace tessel::test {

std::string source_dir() { return TESSEL_SOURCE_DIR; }
std::string corpus_path(const std::string& relative) {
  return source_dir() + "/../shared/corpus/" + relative;
}
std::string extractd_path() { return TESSEL_EXTRACTD_PATH; }
std::string extract_path() { return TESSEL_EXTRACT_PATH; }

}  // namespace tessel::test
