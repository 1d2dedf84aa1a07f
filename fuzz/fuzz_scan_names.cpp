// The name rules of the folder scan over arbitrary entry names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/scan_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string ext = tessel::document_extension(name);
  if (ext.size() > name.size()) std::abort();
  // An empty extension is fine for an unsupported name, but one the scan accepts must have one.
  if (tessel::is_supported_tree_file(name) && ext.empty()) std::abort();
  // Either answer is acceptable, so only a crash counts; each name is tried as file and folder.
  for (bool is_folder : {false, true}) (void)tessel::is_hidden_entry("/nonexistent-folder", name, is_folder);
  return 0;
}
