#include "extract/xmind/content.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "utf8.hpp"

namespace tessel::xmind {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Every key the structure check and the outline writer look up. Members
// under other keys are never read, so the tree does not keep them.
constexpr std::array<std::string_view, 18> kReadKeys = {
    "boundaries", "children", "content", "end1Id",  "end2Id",   "href",          "html",  "id",    "labels",
    "notes",      "paragraphs", "plain", "realHTML", "relationships", "rootTopic", "spans", "text", "title"};

// The known topic groups of a "children" object; they must be lists.
constexpr std::array<std::string_view, 4> kKnownGroups = {"attached", "callout", "detached", "summary"};

bool is_read_key(std::string_view key) {
  return std::find(kReadKeys.begin(), kReadKeys.end(), key) != kReadKeys.end();
}

bool is_known_group(std::string_view key) {
  return std::find(kKnownGroups.begin(), kKnownGroups.end(), key) != kKnownGroups.end();
}

// Builds the value tree from the parser's events, one open container per
// level on a heap stack, and leaves out the members no reader looks at.
// An object's members wait beside it until it closes and are then stored
// sorted by key.
class ContentTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit ContentTreeBuilder(const CancelFlag* cancel) : cancel_(cancel) {}

  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() override { return go_on() && place(Json(nullptr)); }
  bool boolean(bool value) override { return go_on() && place(Json(value)); }
  bool number_integer(number_integer_t value) override { return go_on() && place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return go_on() && place(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return go_on() && place(Json(value));
  }
  bool string(string_t& value) override { return go_on() && place(Json(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return go_on() && place(Json(nullptr)); }

  bool start_object(std::size_t /*size*/) override { return go_on() && open(Json::object()); }
  bool start_array(std::size_t /*size*/) override { return go_on() && open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    if (!go_on()) return false;
    if (skipped_levels_ > 0) return true;
    drop_next_ = !open_.back().keeps_every_key && !is_read_key(key);
    key_ = std::move(key);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& failure) override {
    error_ = describe(failure.what());
    return false;
  }

 private:
  using Member = std::pair<std::string, Json>;

  // Values between two looks at the cancel flag.
  static constexpr uint32_t kValuesPerCancelCheck = 4096;

  // False once the request is cancelled, which ends the parse.
  bool go_on() {
    if (cancel_ == nullptr || ++values_ % kValuesPerCancelCheck != 0) return true;
    if (!is_cancelled(*cancel_)) return true;
    error_ = "the request was cancelled";
    return false;
  }

  struct OpenContainer {
    Json* value;
    bool keeps_every_key = false;  // a "children" object: its keys name groups
    std::vector<Member> members;   // of an object, until it closes
  };

  // "[json.exception.parse_error.101] parse error at line 1, ..." without
  // the library's bracketed tag.
  static std::string describe(std::string_view what) {
    if (what.starts_with('[')) {
      const size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  // Whether the value now arriving is dropped (inside or as a dropped member).
  bool dropping() {
    if (skipped_levels_ > 0) return true;
    if (!drop_next_) return false;
    drop_next_ = false;
    return true;
  }

  // Where the new value lives; it does not move while it is open, since
  // only the innermost open container grows.
  Json* attach(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    OpenContainer& parent = open_.back();
    if (parent.value->is_array()) {
      auto& array = parent.value->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    parent.members.emplace_back(std::move(key_), std::move(value));
    return &parent.members.back().second;
  }

  bool place(Json value) {
    if (dropping()) return true;
    attach(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (dropping()) {
      ++skipped_levels_;
      return true;
    }
    const bool children = container.is_object() && !open_.empty() && !open_.back().value->is_array() &&
                          key_ == "children";
    Json* placed = attach(std::move(container));
    open_.push_back({placed, children, {}});
    return true;
  }

  bool close() {
    if (skipped_levels_ > 0) {
      --skipped_levels_;
      return true;
    }
    OpenContainer& closing = open_.back();
    if (closing.value->is_object()) {
      // In a "children" object every key names a group of topics.
      if (!closing.keeps_every_key) drop_unread_note_forms(closing.members);
      store_members(closing.members, closing.value->get_ref<Json::object_t&>());
    }
    open_.pop_back();
    return true;
  }

  // Sorted by key, the last of equal keys kept.
  static void store_members(std::vector<Member>& members, Json::object_t& object) {
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    object.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      object.Json::object_t::Container::emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
  }

  // A note's plain text wins over its HTML forms, which are then never
  // read: the editor saves both, and the HTML is the larger.
  static void drop_unread_note_forms(std::vector<Member>& members) {
    const auto plain = std::find_if(members.rbegin(), members.rend(), [](const Member& m) { return m.first == "plain"; });
    if (plain == members.rend() || member(plain->second, "content") == nullptr ||
        !member(plain->second, "content")->is_string()) {
      return;
    }
    std::erase_if(members, [](const Member& m) { return m.first == "realHTML" || m.first == "html"; });
  }

  const CancelFlag* cancel_;
  uint32_t values_ = 0;
  Json root_;
  std::vector<OpenContainer> open_;
  std::string key_;
  bool drop_next_ = false;
  size_t skipped_levels_ = 0;
  std::string error_;
};

std::string invalid_utf8_at(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return {};
  for (size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    if (!step.valid) return "invalid UTF-8 at byte " + std::to_string(pos);
    pos += step.length;
  }
  return {};
}

struct PendingTopic {
  const Json* topic;
  size_t depth;
};

class SheetWalk {
 public:
  explicit SheetWalk(const CancelFlag* cancel) : cancel_(cancel) {}

  // The first problem of the sheet's topics, or the empty text.
  std::string check(const Json& root) {
    stack_.push_back({&root, 0});
    while (!stack_.empty()) {
      if (cancel_ != nullptr && is_cancelled(*cancel_)) return "the request was cancelled";
      const PendingTopic next = stack_.back();
      stack_.pop_back();
      std::string problem = check_topic(*next.topic, next.depth);
      if (!problem.empty()) return problem;
    }
    return {};
  }

 private:
  std::string check_topic(const Json& topic, size_t depth) {
    if (!topic.is_object()) return "a topic is not an object";
    const std::string* id = topic_id(topic);
    if (id == nullptr) return "a topic has no id";
    if (!ids_.insert(*id).second) return "topic id " + *id + " is used more than once";
    const Json* children = member(topic, "children");
    if (children == nullptr) return {};
    if (!children->is_object()) return "the children of topic " + *id + " are not an object";
    for (const auto& [key, group] : children->get_ref<const Json::object_t&>()) {
      std::string problem = push_group(key, group, *id, depth);
      if (!problem.empty()) return problem;
    }
    return {};
  }

  std::string push_group(const std::string& key, const Json& group, const std::string& id, size_t depth) {
    const bool known = is_known_group(key);
    if (!group.is_array()) {
      if (known) return "children." + key + " of topic " + id + " is not a list";
      return {};
    }
    const size_t first = stack_.size();
    for (const Json& child : group) {
      // Extra groups hold topics only where an element looks like one.
      if (known || (child.is_object() && topic_id(child) != nullptr)) stack_.push_back({&child, depth + 1});
    }
    if (stack_.size() > first && depth + 1 > kMaxTopicDepth) {
      return "topics are nested deeper than " + std::to_string(kMaxTopicDepth) + " levels";
    }
    return {};
  }

  const CancelFlag* cancel_;
  std::vector<PendingTopic> stack_;
  std::unordered_set<std::string_view> ids_;  // ids of this sheet only
};

}  // namespace

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  for (const auto& [name, item] : value.get_ref<const Json::object_t&>()) {
    if (name == key) return &item;
  }
  return nullptr;
}

const Json* member(const Json* value, std::string_view key) {
  return value == nullptr ? nullptr : member(*value, key);
}

const std::string* topic_id(const Json& topic) {
  const Json* id = member(topic, "id");
  if (id == nullptr || !id->is_string()) return nullptr;
  const std::string& text = id->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

Result<Json, std::string> parse_content(std::string_view bytes, const CancelFlag* cancel) {
  std::string invalid = invalid_utf8_at(bytes);
  if (!invalid.empty()) return fail(std::move(invalid));
  while (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  ContentTreeBuilder builder(cancel);
  const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true);
  if (!parsed) return fail(builder.error().empty() ? std::string("the JSON reader stopped") : builder.error());
  return builder.take_root();
}

Result<std::vector<const Json*>, std::string> check_content_structure(const Json& document,
                                                                      const CancelFlag* cancel) {
  if (!document.is_array()) return fail(std::string("the top level is not a list of sheets"));
  if (document.empty()) return fail(std::string("the file has no sheet"));
  std::vector<const Json*> sheets;
  sheets.reserve(document.size());
  size_t index = 0;
  for (const Json& sheet : document) {
    const std::string position = std::to_string(index++);
    if (!sheet.is_object()) return fail("sheet " + position + " is not an object");
    const Json* root = member(sheet, "rootTopic");
    if (root == nullptr) return fail("sheet " + position + ": no central topic");
    std::string problem = SheetWalk(cancel).check(*root);
    if (!problem.empty()) return fail("sheet " + position + ": " + problem);
    sheets.push_back(&sheet);
  }
  return sheets;
}

}  // namespace tessel::xmind
