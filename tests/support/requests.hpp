#pragma once
// Request lines for end-to-end runs of tessel-extractd (read the answers
// back with read_answers in subprocess.hpp).

#include <nlohmann/json.hpp>
#include <string>

namespace tessel::test {

// One request line of `command`; `fields` adds keys or replaces them (null
// adds none).
inline std::string request_line(const std::string& id, const std::string& command,
                                const nlohmann::json& fields = nlohmann::json::object()) {
  nlohmann::json line{{"version", 1}, {"requestId", id}, {"command", command}};
  for (const auto& [key, value] : fields.items()) line[key] = value;
  return line.dump();
}

// One "extract_file" request line; `extra` adds or replaces keys.
inline std::string extract_file_request(const std::string& id, const std::string& path, const std::string& ext,
                                        const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json fields{{"path", path}, {"ext", ext}};
  for (const auto& [key, value] : extra.items()) fields[key] = value;
  return request_line(id, "extract_file", fields);
}

}  // namespace tessel::test
