// Number-format classification over any format code, and the rendering of a
// few serials with whatever it finds: both are total, and a rendering is
// short ASCII.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/xlsx/cells.hpp"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  const auto format = xlsx::classify_format_code(code);
  if (!format) return 0;
  if (format->elapsed && format->has_date) __builtin_trap();
  const double serials[] = {0, 0.5, 1, 59.99999, 60, 61, 45292.75, 2958465.9999999, 1e300};
  for (const double serial : serials) {
    for (const bool date1904 : {false, true}) {
      const auto text = xlsx::render_serial(serial, *format, date1904);
      if (!text) continue;
      if (text->empty() || text->size() > 64) __builtin_trap();
      for (const char c : *text) {
        if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
      }
    }
  }
  return 0;
}
