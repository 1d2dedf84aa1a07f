#include "extract/xmind/content.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "utf8.hpp"
#include "platform/zip_gate.hpp"

namespace tessel::xmind {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Entries read whole from an archive can be parsed where they are.
static_assert(kEntrySlackBytes >= simdjson::SIMDJSON_PADDING);
constexpr std::string_view kCancelledText = "the request was cancelled";

// The known topic groups of a "children" object; they must be lists.
constexpr std::array<std::string_view, 4> kKnownGroups = {"attached", "callout", "detached", "summary"};

bool is_known_group(std::string_view key) {
  return std::find(kKnownGroups.begin(), kKnownGroups.end(), key) != kKnownGroups.end();
}

// A key the tree holds without a copy: the members kept under it point at
// the constant.
struct KnownKey {
  std::string_view text;
  bool read;  // the structure check or the outline writer looks it up
};

// Every key the structure check and the outline writer look up (members
// under other keys are never read, so the tree does not keep them), and the
// known groups. Ordered by length, so a key is compared only with keys of
// its own length.
constexpr std::array<KnownKey, 22> kKnownKeys = {{
    {"id", true},          {"href", true},        {"html", true},       {"text", true},       {"notes", true},
    {"plain", true},       {"spans", true},       {"title", true},      {"end1Id", true},     {"end2Id", true},
    {"labels", true},      {"callout", false},    {"content", true},    {"summary", false},   {"attached", false},
    {"children", true},    {"detached", false},   {"realHTML", true},   {"rootTopic", true},  {"boundaries", true},
    {"paragraphs", true},  {"relationships", true},
}};
constexpr size_t kLongestKnownKey = 13;
static_assert(std::is_sorted(kKnownKeys.begin(), kKnownKeys.end(),
                             [](const KnownKey& a, const KnownKey& b) { return a.text.size() < b.text.size(); }));

// Where the known keys of each length start in kKnownKeys.
constexpr std::array<size_t, kLongestKnownKey + 2> kFirstKeyOfLength = [] {
  std::array<size_t, kLongestKnownKey + 2> first{};
  for (size_t length = 0; length < first.size(); ++length) {
    first[length] = kKnownKeys.size();
    for (size_t i = kKnownKeys.size(); i-- > 0;) {
      if (kKnownKeys[i].text.size() >= length) first[length] = i;
    }
  }
  return first;
}();

const KnownKey* known_key(std::string_view key) {
  if (key.size() > kLongestKnownKey) return nullptr;
  for (size_t i = kFirstKeyOfLength[key.size()]; i < kFirstKeyOfLength[key.size() + 1]; ++i) {
    // Most keys differ from a known key of their length in the first byte.
    const std::string_view known = kKnownKeys[i].text;
    if (same_key(known, key)) return &kKnownKeys[i];
  }
  return nullptr;
}

// Builds the value tree from a parser's events, one open container per
// level on a heap stack, and leaves out the members no reader looks at.
// A container's elements wait on a scratch stack until it closes, and are
// then stored in one block of the tree's arena, an object's sorted by key
// with the last of equal keys kept.
class TreeBuilder {
 public:
  explicit TreeBuilder(const CancelFlag* cancel) : cancel_(cancel) {}

  // Each event answers false once the request is cancelled, which ends the parse.
  bool null() { return go_on() && place(Value()); }
  bool boolean(bool flag) { return go_on() && place(Value::boolean(flag)); }
  bool number(double number) { return go_on() && place(Value::number(number)); }
  bool string(std::string_view text) {
    if (!go_on()) return false;
    if (dropping()) return true;
    attach(Value::string(keep_text(text)), key_);
    return true;
  }
  // A member's key. Its value is then handed over, and dropped unless the
  // member is kept.
  bool key(std::string_view key);
  bool start_object() { return go_on() && open(true); }
  bool start_array() { return go_on() && open(false); }
  void close();

  // For a parser that can pass over a value unread: whether the member is
  // kept, in which case its key is taken and its value must follow; a
  // member that is not kept is not handed over at all. Only outside the
  // values being dropped.
  bool keeps_member(std::string_view key);
  // Whether the innermost open object is a "children" object, whose every
  // member is kept.
  bool in_children_object() const { return !open_.empty() && open_.back().keeps_every_key; }

  bool cancelled() const { return cancelled_; }
  ContentTree finish() && { return ContentTree(std::move(storage_), root_); }

 private:
  // Values between two looks at the cancel flag.
  static constexpr uint32_t kValuesPerCancelCheck = 4096;

  struct OpenContainer {
    bool object = false;
    bool keeps_every_key = false;  // a "children" object: its keys name groups
    size_t first = 0;              // its first element on the scratch stack
    std::string_view key;          // the member it is the value of, in an object
  };

  bool go_on() {
    if (cancel_ == nullptr || ++values_ % kValuesPerCancelCheck != 0) return true;
    if (!is_cancelled(*cancel_)) return true;
    cancelled_ = true;
    return false;
  }

  // The tree's own copy: its strings lie beside its blocks, in the order the
  // structure check and the outline writer visit them.
  std::string_view keep_text(std::string_view text) { return storage_.copy(text); }

  // Whether the value now arriving is dropped (inside or as a dropped member).
  bool dropping() {
    if (skipped_levels_ > 0) return true;
    if (!drop_next_) return false;
    drop_next_ = false;
    return true;
  }


  void attach(Value value, std::string_view key) {
    if (open_.empty()) {
      root_ = value;
    } else if (open_.back().object) {
      members_.push_back({key, value});
    } else {
      items_.push_back(value);
    }
  }

  bool place(Value value) {
    if (!dropping()) attach(value, key_);
    return true;
  }

  bool open(bool object) {
    if (dropping()) {
      ++skipped_levels_;
      return true;
    }
    const bool children = object && !open_.empty() && open_.back().object && same_key(key_, "children");
    open_.push_back({object, children, object ? members_.size() : items_.size(), key_});
    return true;
  }

  template <class T>
  T* block(size_t count) {
    if (count == 0) return nullptr;
    return static_cast<T*>(storage_.allocate(count * sizeof(T), alignof(T)));
  }

  Value close_array(const OpenContainer& closing) {
    const size_t count = items_.size() - closing.first;
    Value* stored = block<Value>(count);
    if (count > 0) std::memcpy(stored, items_.data() + closing.first, count * sizeof(Value));
    items_.resize(closing.first);
    return Value::array({stored, count});
  }

  Value close_object(const OpenContainer& closing);

  const CancelFlag* cancel_;
  uint32_t values_ = 0;
  bool cancelled_ = false;
  XmlArena storage_;
  Value root_;
  std::vector<OpenContainer> open_;
  std::vector<Value> items_;     // elements of the open arrays
  std::vector<Member> members_;  // members of the open objects
  std::string_view key_;
  bool drop_next_ = false;
  size_t skipped_levels_ = 0;
};

bool TreeBuilder::key(std::string_view key) {
  if (!go_on()) return false;
  if (skipped_levels_ == 0) drop_next_ = !keeps_member(key);
  return true;
}

bool TreeBuilder::keeps_member(std::string_view key) {
  const KnownKey* known = known_key(key);
  if (!open_.back().keeps_every_key && (known == nullptr || !known->read)) return false;
  key_ = known != nullptr ? known->text : keep_text(key);
  return true;
}

void TreeBuilder::close() {
  if (skipped_levels_ > 0) {
    --skipped_levels_;
    return;
  }
  // The container's elements lie on the scratch stack above its parent's.
  const OpenContainer closing = open_.back();
  const Value value = closing.object ? close_object(closing) : close_array(closing);
  open_.pop_back();
  attach(value, closing.key);
}

// A note's plain text wins over its HTML forms, which are then never read:
// the editor saves both, and the HTML is the larger.
void drop_unread_note_forms(std::vector<Member>& members, size_t first) {
  const auto begin = members.begin() + static_cast<ptrdiff_t>(first);
  const auto plain = std::find_if(std::make_reverse_iterator(members.end()), std::make_reverse_iterator(begin),
                                  [](const Member& m) { return same_key(m.key, "plain"); });
  if (plain == std::make_reverse_iterator(begin)) return;
  const Value* content = member(plain->value, "content");
  if (content == nullptr || !content->is_string()) return;
  members.erase(std::remove_if(begin, members.end(),
                               [](const Member& m) { return same_key(m.key, "realHTML") || same_key(m.key, "html"); }),
                members.end());
}

// Objects up to this size are sorted in place by insertion.
constexpr ptrdiff_t kInsertionSortLimit = 16;

// Byte order, as std::string_view's, without a call to memcmp for the
// short keys of an object, most of which differ in their first byte.
bool key_before(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// Stable: equal keys stay in the order they came.
void sort_by_key(std::vector<Member>::iterator begin, std::vector<Member>::iterator end) {
  const auto before = [](const Member& a, const Member& b) { return key_before(a.key, b.key); };
  if (end - begin > kInsertionSortLimit) {
    std::stable_sort(begin, end, before);
    return;
  }
  for (auto it = begin; it != end; ++it) {
    for (auto at = it; at != begin && before(*at, *(at - 1)); --at) std::iter_swap(at, at - 1);
  }
}

Value TreeBuilder::close_object(const OpenContainer& closing) {
  // In a "children" object every key names a group of topics.
  if (!closing.keeps_every_key) drop_unread_note_forms(members_, closing.first);
  const auto begin = members_.begin() + static_cast<ptrdiff_t>(closing.first);
  sort_by_key(begin, members_.end());
  size_t kept = 0;
  for (auto it = begin; it != members_.end(); ++it) {
    if (it + 1 != members_.end() && same_key((it + 1)->key, it->key)) continue;
    *(begin + static_cast<ptrdiff_t>(kept++)) = *it;
  }
  Member* stored = block<Member>(kept);
  if (kept > 0) std::memcpy(stored, members_.data() + closing.first, kept * sizeof(Member));
  members_.resize(closing.first);
  return Value::object({stored, kept});
}

// --- simdjson --------------------------------------------------------------

struct DomLevel {
  bool object = false;
  // A notes object whose plain text makes its HTML forms unread: they are
  // passed over instead of being built and dropped when it closes (any
  // other object that holds them drops them then).
  bool passes_html_notes = false;
  simdjson::dom::array::iterator item, items_end;
  simdjson::dom::object::iterator member, members_end;
};

// The value of the last member `key` of `object` (the one the tree keeps), if any.
std::optional<simdjson::dom::element> last_member(const simdjson::dom::object& object, std::string_view key) {
  std::optional<simdjson::dom::element> found;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key_equals(key)) found = it.value();
  }
  return found;
}

// drop_unread_note_forms, foreseen: the last "plain" member is an object
// whose "content" is a string.
bool plain_note_wins(const simdjson::dom::object& object) {
  const std::optional<simdjson::dom::element> plain = last_member(object, "plain");
  if (!plain || !plain->is_object()) return false;
  const std::optional<simdjson::dom::element> content = last_member(plain->get_object().value_unsafe(), "content");
  return content && content->is_string();
}

// Hands one value to the builder, the member `key` of an object or an
// element of an array (no key); a container becomes the new innermost level.
bool enter(const simdjson::dom::element& element, std::string_view key, TreeBuilder& builder,
           std::vector<DomLevel>& levels) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::ARRAY: {
      const simdjson::dom::array array = element.get_array().value_unsafe();
      if (!builder.start_array()) return false;
      levels.push_back({false, false, array.begin(), array.end(), {}, {}});
      return true;
    }
    case Type::OBJECT: {
      const simdjson::dom::object object = element.get_object().value_unsafe();
      if (!builder.start_object()) return false;
      // A topic's notes are where the editor saves both forms.
      const bool passes_html_notes = same_key(key, "notes") && !builder.in_children_object() && plain_note_wins(object);
      levels.push_back({true, passes_html_notes, {}, {}, object.begin(), object.end()});
      return true;
    }
    case Type::STRING:
      return builder.string(element.get_string().value_unsafe());
    case Type::INT64:
    case Type::UINT64:
    case Type::DOUBLE:
      return builder.number(element.get_double().value_unsafe());
    case Type::BOOL:
      return builder.boolean(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
      break;
  }
  return builder.null();
}

// Walks the parsed document in order, with a heap stack of open levels.
// The values the tree leaves out are passed over unread: simdjson has
// checked them already.
bool walk(const simdjson::dom::element& root, TreeBuilder& builder) {
  std::vector<DomLevel> levels;
  if (!enter(root, {}, builder, levels)) return false;
  while (!levels.empty()) {
    DomLevel& top = levels.back();
    if (top.object) {
      if (top.member == top.members_end) {
        builder.close();
        levels.pop_back();
        continue;
      }
      const std::string_view key = top.member.key();
      const simdjson::dom::element value = top.member.value();
      ++top.member;
      if (top.passes_html_notes && (same_key(key, "realHTML") || same_key(key, "html"))) continue;
      if (!builder.keeps_member(key)) continue;
      if (!enter(value, key, builder, levels)) return false;
      continue;
    }
    if (top.item == top.items_end) {
      builder.close();
      levels.pop_back();
      continue;
    }
    const simdjson::dom::element value = *top.item;
    ++top.item;
    if (!enter(value, {}, builder, levels)) return false;
  }
  return true;
}

// simdjson checks the whole document (structure, strings, numbers, what
// follows the value) before the walk begins; the parser's own buffers are
// gone before the tree is built.
// simdjson reads in wide blocks: unless `padded` (SIMDJSON_PADDING bytes
// readable past the end of the text) it works on a padded copy.
// Absent when simdjson refuses the text. Once it has taken the text, the
// document holds all the walk reads: `owner` (the string `text` lies in,
// when the caller gives it up) is then released.
std::optional<Result<ContentTree, std::string>> build_with_simdjson(std::string_view text, bool padded,
                                                                    std::string* owner, const CancelFlag* cancel) {
  simdjson::dom::document document;
  simdjson::dom::element root;
  {
    simdjson::dom::parser parser;
    if (parser.parse_into_document(document, text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) {
      return std::nullopt;
    }
  }
  if (owner != nullptr) std::string().swap(*owner);
  TreeBuilder builder(cancel);
  if (!walk(root, builder)) return fail(std::string(kCancelledText));
  return std::move(builder).finish();
}

// --- nlohmann-json ---------------------------------------------------------

// The JSON library's events, handed to the builder; a fault in the
// document is kept as its description.
class ReferenceEvents final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ReferenceEvents(TreeBuilder& builder) : builder_(builder) {}

  const std::string& error() const { return error_; }

  bool null() override { return builder_.null(); }
  bool boolean(bool value) override { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) override { return builder_.number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return builder_.number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override { return builder_.number(value); }
  bool string(string_t& value) override { return builder_.string(value); }
  bool binary(binary_t& /*value*/) override { return builder_.null(); }
  bool start_object(std::size_t /*size*/) override { return builder_.start_object(); }
  bool start_array(std::size_t /*size*/) override { return builder_.start_array(); }
  bool key(string_t& key) override { return builder_.key(key); }
  bool end_object() override {
    builder_.close();
    return true;
  }
  bool end_array() override {
    builder_.close();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& failure) override {
    error_ = describe(failure.what());
    return false;
  }

 private:
  // "[json.exception.parse_error.101] parse error at line 1, ..." without
  // the library's bracketed tag.
  static std::string describe(std::string_view what) {
    if (what.starts_with('[')) {
      const size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  TreeBuilder& builder_;
  std::string error_;
};

Result<ContentTree, std::string> build_with_reference(std::string_view text, const CancelFlag* cancel) {
  TreeBuilder builder(cancel);
  ReferenceEvents events(builder);
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &events,
                                                nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (parsed) return std::move(builder).finish();
  if (builder.cancelled()) return fail(std::string(kCancelledText));
  return fail(events.error().empty() ? std::string("the JSON reader stopped") : events.error());
}

// --- Both parsers ----------------------------------------------------------

std::string invalid_utf8_at(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return {};
  for (size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    if (!step.valid) return "invalid UTF-8 at byte " + std::to_string(pos);
    pos += step.length;
  }
  return {};
}

std::string_view without_byte_order_marks(std::string_view bytes) {
  while (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  return bytes;
}

// The JSON text of the bytes: valid UTF-8 without its leading byte-order marks.
Result<std::string_view, std::string> json_text(std::string_view bytes) {
  std::string invalid = invalid_utf8_at(bytes);
  if (!invalid.empty()) return fail(std::move(invalid));
  return without_byte_order_marks(bytes);
}

// --- Structure check -------------------------------------------------------

// The ids of one sheet: open addressing over views into the tree, so a
// map of many topics costs one table instead of one node per id. Each slot
// keeps its id's hash, so growing the table hashes nothing again.
class IdSet {
 public:
  // False when the id was there already. Ids are never empty.
  bool insert(std::string_view id) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const size_t hash = std::hash<std::string_view>{}(id);
    Slot& slot = find_slot(slots_, id, hash);
    if (slot.id != nullptr) return false;
    slot = {id.data(), id.size(), hash};
    ++used_;
    return true;
  }

 private:
  static constexpr size_t kFirstSlots = 64;

  struct Slot {
    const char* id = nullptr;  // null: free
    size_t size = 0;
    size_t hash = 0;
  };

  // The slot holding `id`, or the free one where it belongs.
  static Slot& find_slot(std::vector<Slot>& slots, std::string_view id, size_t hash) {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.id == nullptr) return slot;
      if (slot.hash == hash && std::string_view(slot.id, slot.size) == id) return slot;
    }
  }

  void grow() {
    std::vector<Slot> larger(slots_.empty() ? kFirstSlots : 2 * slots_.size());
    const size_t mask = larger.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.id == nullptr) continue;
      size_t i = slot.hash & mask;
      while (larger[i].id != nullptr) i = (i + 1) & mask;
      larger[i] = slot;
    }
    slots_ = std::move(larger);
  }

  std::vector<Slot> slots_;  // a power of two, at most half used
  size_t used_ = 0;
};

struct PendingTopic {
  const Value* topic;
  size_t depth;
};

class SheetWalk {
 public:
  explicit SheetWalk(const CancelFlag* cancel) : cancel_(cancel) {}

  // The first problem of the sheet's topics, or the empty text.
  std::string check(const Value& root) {
    stack_.push_back({&root, 0});
    while (!stack_.empty()) {
      if (cancel_ != nullptr && is_cancelled(*cancel_)) return std::string(kCancelledText);
      const PendingTopic next = stack_.back();
      stack_.pop_back();
      std::string problem = check_topic(*next.topic, next.depth);
      if (!problem.empty()) return problem;
    }
    return {};
  }

 private:
  std::string check_topic(const Value& topic, size_t depth) {
    if (!topic.is_object()) return "a topic is not an object";
    const std::optional<std::string_view> id = topic_id(topic);
    if (!id) return "a topic has no id";
    if (!ids_.insert(*id)) return "topic id " + std::string(*id) + " is used more than once";
    const Value* children = member(topic, "children");
    if (children == nullptr) return {};
    if (!children->is_object()) return "the children of topic " + std::string(*id) + " are not an object";
    for (const Member& group : children->members()) {
      std::string problem = push_group(group.key, group.value, *id, depth);
      if (!problem.empty()) return problem;
    }
    return {};
  }

  std::string push_group(std::string_view key, const Value& group, std::string_view id, size_t depth) {
    const bool known = is_known_group(key);
    if (!group.is_array()) {
      if (known) return "children." + std::string(key) + " of topic " + std::string(id) + " is not a list";
      return {};
    }
    const size_t first = stack_.size();
    for (const Value& child : group.items()) {
      // Extra groups hold topics only where an element looks like one.
      if (known || (child.is_object() && topic_id(child))) stack_.push_back({&child, depth + 1});
    }
    if (stack_.size() > first && depth + 1 > kMaxTopicDepth) {
      return "topics are nested deeper than " + std::to_string(kMaxTopicDepth) + " levels";
    }
    return {};
  }

  const CancelFlag* cancel_;
  std::vector<PendingTopic> stack_;
  IdSet ids_;  // ids of this sheet only
};

// Room for simdjson's padding after the bytes (their capacity), so they
// are parsed where they are.
bool has_padding(const std::string& bytes) { return bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING; }

Result<ContentTree, std::string> parse_json_text(std::string_view bytes, bool padded, std::string* owner,
                                                 const CancelFlag* cancel) {
  // simdjson checks the UTF-8 too (the marks are valid UTF-8 themselves):
  // the bytes are looked at again only when it refuses them.
  if (auto built = build_with_simdjson(without_byte_order_marks(bytes), padded, owner, cancel)) {
    return std::move(*built);
  }
  auto text = json_text(bytes);
  if (!text) return text.take_error();
  return build_with_reference(text.value(), cancel);
}

}  // namespace

Result<ContentTree, std::string> parse_content(std::string_view bytes, const CancelFlag* cancel) {
  return parse_json_text(bytes, false, nullptr, cancel);
}

Result<ContentTree, std::string> parse_content(const std::string& bytes, const CancelFlag* cancel) {
  return parse_json_text(bytes, has_padding(bytes), nullptr, cancel);
}

Result<ContentTree, std::string> parse_content(std::string&& bytes, const CancelFlag* cancel) {
  auto tree = parse_json_text(bytes, has_padding(bytes), &bytes, cancel);
  std::string().swap(bytes);
  return tree;
}

Result<ContentTree, std::string> parse_content_reference(std::string_view bytes, const CancelFlag* cancel) {
  auto text = json_text(bytes);
  if (!text) return text.take_error();
  return build_with_reference(text.value(), cancel);
}

Result<std::vector<const Value*>, std::string> check_content_structure(const Value& document,
                                                                       const CancelFlag* cancel) {
  if (!document.is_array()) return fail(std::string("the top level is not a list of sheets"));
  if (document.items().empty()) return fail(std::string("the file has no sheet"));
  std::vector<const Value*> sheets;
  sheets.reserve(document.items().size());
  size_t index = 0;
  for (const Value& sheet : document.items()) {
    const std::string position = std::to_string(index++);
    if (!sheet.is_object()) return fail("sheet " + position + " is not an object");
    const Value* root = member(sheet, "rootTopic");
    if (root == nullptr) return fail("sheet " + position + ": no central topic");
    std::string problem = SheetWalk(cancel).check(*root);
    if (!problem.empty()) return fail("sheet " + position + ": " + problem);
    sheets.push_back(&sheet);
  }
  return sheets;
}

}  // namespace tessel::xmind
