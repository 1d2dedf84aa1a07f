#pragma once
// Comparing two mind-map value trees, for the tests and the fuzz target that
// hold the simdjson parse of content.json against the JSON library's.

#include <string>

#include "extract/xmind/value.hpp"

namespace tessel::test {

// The first difference between the trees as a path ("[0].rootTopic.title:
// kind"), or the empty text when they are the same: kinds, texts, flags,
// numbers, element counts and member keys in order. Walked with a heap
// stack, so any depth is compared.
std::string tree_difference(const xmind::Value& a, const xmind::Value& b);

}  // namespace tessel::test
