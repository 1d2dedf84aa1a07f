#pragma once
// Request lines for end-to-end runs of tessel-extractd, and the answers read
// back by request id.

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/subprocess.hpp"

namespace tessel::test {

// One "extract_file" request line; `extra` adds or replaces keys.
inline std::string extract_file_request(const std::string& id, const std::string& path, const std::string& ext,
                                        const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json line{{"version", 1}, {"requestId", id}, {"command", "extract_file"}, {"path", path}, {"ext", ext}};
  line.update(extra);
  return line.dump();
}

// The next `count` answers keyed by their "requestId"; fewer when the child
// stops answering (the test then fails on the missing ones).
inline std::map<std::string, nlohmann::json> answers_by_id(Subprocess& child, int count) {
  std::map<std::string, nlohmann::json> answers;
  for (int i = 0; i < count; ++i) {
    const auto line = child.read_line();
    if (!line) break;
    nlohmann::json answer = nlohmann::json::parse(*line);
    answers[answer.at("requestId").get<std::string>()] = answer;
  }
  return answers;
}

}  // namespace tessel::test
