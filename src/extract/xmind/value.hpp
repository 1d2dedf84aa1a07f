#pragma once
// The value tree of a mind map's content.json: null, booleans, numbers,
// strings, arrays and objects, where an object's members are sorted by key
// in ascending byte order, each key once.
//
// Values are small read-only handles (like std::string_view) into the
// storage of the ContentTree that holds them: an array's elements and an
// object's members each lie in one block, and the text of every string is
// copied into the same arena. Releasing the tree frees the arena chunk by
// chunk, whatever the nesting.
//
//   for (const Member& group : children.members()) ... group.key, group.value ...
//   for (const Value& topic : group.value.items()) ... topic.text() ...

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "extract/common/xml_util.hpp"

namespace tessel::xmind {

struct Member;

class Value {
 public:
  enum class Kind : uint8_t { Null, Boolean, Number, String, Array, Object };

  Value() = default;
  static Value boolean(bool flag) {
    Value v(Kind::Boolean, 0);
    v.data_.flag = flag;
    return v;
  }
  static Value number(double number) {
    Value v(Kind::Number, 0);
    v.data_.number = number;
    return v;
  }
  // The text is not copied: it must outlive the value.
  static Value string(std::string_view text) {
    Value v(Kind::String, text.size());
    v.data_.chars = text.data();
    return v;
  }
  static Value array(std::span<const Value> items) {
    Value v(Kind::Array, items.size());
    v.data_.items = items.data();
    return v;
  }
  // `members` sorted by key, each key once.
  static Value object(std::span<const Member> members);

  Kind kind() const { return static_cast<Kind>(packed_ >> kKindShift); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_boolean() const { return kind() == Kind::Boolean; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Of a string, its text; empty for every other kind.
  std::string_view text() const { return is_string() ? std::string_view(data_.chars, size()) : std::string_view(); }
  // Of an array, its elements; empty for every other kind.
  std::span<const Value> items() const {
    return is_array() ? std::span<const Value>(data_.items, size()) : std::span<const Value>();
  }
  // Of an object, its members in ascending key order; empty for every other kind.
  inline std::span<const Member> members() const;
  bool flag() const { return is_boolean() && data_.flag; }
  double number_value() const { return is_number() ? data_.number : 0; }

 private:
  // The kind sits in the top byte, the length of a string or the count of
  // an array or object below it.
  static constexpr unsigned kKindShift = 56;
  static constexpr uint64_t kSizeMask = (uint64_t{1} << kKindShift) - 1;

  Value(Kind kind, size_t size) : packed_((uint64_t{static_cast<uint8_t>(kind)} << kKindShift) | (size & kSizeMask)) {}
  size_t size() const { return static_cast<size_t>(packed_ & kSizeMask); }

  union Data {
    const char* chars;
    const Value* items;
    const Member* members;
    double number;
    bool flag;
  };
  Data data_{nullptr};
  uint64_t packed_ = 0;  // Kind::Null, size 0
};

struct Member {
  std::string_view key;
  Value value;
};

// Blocks of values are copied byte for byte.
static_assert(std::is_trivially_copyable_v<Value> && std::is_trivially_copyable_v<Member>);

inline Value Value::object(std::span<const Member> members) {
  Value v(Kind::Object, members.size());
  v.data_.members = members.data();
  return v;
}

inline std::span<const Member> Value::members() const {
  return is_object() ? std::span<const Member>(data_.members, size()) : std::span<const Member>();
}

// A parsed content.json: its root value and the storage of every value below it.
class ContentTree {
 public:
  ContentTree() = default;
  ContentTree(XmlArena storage, Value root) : storage_(std::move(storage)), root_(root) {}

  const Value& root() const { return root_; }
  // Bytes the tree holds.
  size_t memory_bytes() const { return storage_.reserved(); }

 private:
  XmlArena storage_;
  Value root_;
};

}  // namespace tessel::xmind
