#pragma once
// A temporary folder tree of empty documents, removed when it goes away.
// Scanning it takes long enough (tens of milliseconds) to observe a running
// "scan_dir" request from outside.

#include <string>

namespace tessel::test {

class DocumentTree {
 public:
  DocumentTree(int folders, int files_per_folder);
  ~DocumentTree();
  DocumentTree(const DocumentTree&) = delete;
  DocumentTree& operator=(const DocumentTree&) = delete;

  // Empty when the tree could not be made.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace tessel::test
