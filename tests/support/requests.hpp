#pragma once
// Request lines for end-to-end runs of tessel-extractd (read the answers
// back with read_answers in subprocess.hpp).

#include <nlohmann/json.hpp>
#include <string>

namespace tessel::test {

// One "extract_file" request line; `extra` adds or replaces keys.
inline std::string extract_file_request(const std::string& id, const std::string& path, const std::string& ext,
                                        const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json line{{"version", 1}, {"requestId", id}, {"command", "extract_file"}, {"path", path}, {"ext", ext}};
  line.update(extra);
  return line.dump();
}

}  // namespace tessel::test
