#pragma once
// A byte string looked for in a whole file, streamed, so memory does not grow
// with the file (the password probe of packages wrapped in OLE2 files looks
// for the UTF-16 name of their encrypted stream this way).

#include <string_view>

#include "cancel.hpp"
#include "platform/file.hpp"

namespace tessel {

// Streams the whole file from its start in 65536-byte chunks. A seek or read
// failure counts as not found.
enum class NeedleSearch { Found, NotFound, Cancelled };
NeedleSearch file_contains_needle(File& file, std::string_view needle, const CancelFlag& cancel);

}  // namespace tessel
