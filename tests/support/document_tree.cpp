/*
 * Fills a uniquely named folder under /tmp with subfolders d0, d1 and so on, each holding empty
 * files f0.docx, f1.docx and so on.
 */
#include "support/document_tree.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessel::test {

DocumentTree::DocumentTree(int folders, int files_per_folder) {
  char pattern[] = "/tmp/tessel-tree-XXXXXX";
  // On failure root_ stays empty, which also tells the destructor to remove nothing.
  if (::mkdtemp(pattern) == nullptr) return;
  root_ = pattern;
  for (int d = 0; d < folders; ++d) {
    const std::string folder = root_ + "/d" + std::to_string(d);
    std::filesystem::create_directory(folder);
    for (int f = 0; f < files_per_folder; ++f) std::ofstream(folder + "/f" + std::to_string(f) + ".docx");
  }
}

DocumentTree::~DocumentTree() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

}  // namespace tessel::test
