#include <algorithm>
#include <iterator>
#include <string_view>

#include "support/manifest.hpp"

namespace tessel::test {

namespace {

// Corpus rows whose "expected phrase" the readers find now, one per line.
constexpr std::string_view kFound[] = {
    "",  // keeps the list non-empty
    "doc/Bug33519.doc",
    "doc/HeaderFooterUnicode.doc",
    "doc/ThreeColHeadFoot.doc",
    "doc/testWORD_various.doc",
};

}  // namespace

bool expected_phrases_found(std::string_view path) {
  return !path.empty() && std::find(std::begin(kFound), std::end(kFound), path) != std::end(kFound);
}

}  // namespace tessel::test
