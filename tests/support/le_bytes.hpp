#pragma once
// Little-endian numbers written into fixture bytes: the string grows to
// hold them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel::test {

inline void put16(std::string& s, size_t at, uint16_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

inline void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

inline std::string le32(uint32_t v) {
  std::string s;
  put32(s, 0, v);
  return s;
}

}  // namespace tessel::test
