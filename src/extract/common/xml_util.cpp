#include "extract/common/xml_util.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

// Every stored length is 32 bits; a repaired text can grow to three times its
// bytes, so larger inputs are refused before parsing. Package parts are capped
// far below this by the ZIP reader.
constexpr size_t kMaxTreeInput = UINT32_MAX / 3;
constexpr size_t kArenaMaxChunk = 4 * 1024 * 1024;

// A tree holds at most this many bytes per input byte, plus the slack, at any
// moment while it is built; ordinary parts need about three.
constexpr size_t kTreeBytesPerInputByte = 4;
constexpr size_t kTreeSlackBytes = 16 * 1024 * 1024;

// Names are interned so that a part repeating a few element and attribute
// names stores each once; bounded so hostile parts cannot grow the table.
constexpr size_t kMaxInternedNames = 4096;
constexpr size_t kMaxInternedLength = 128;

template <class List>
std::optional<std::string_view> find_attr(const List& attrs, std::string_view key) {
  for (const auto& a : attrs) {
    if (std::string_view(a.key()) == key) return std::string_view(a.value());
  }
  return std::nullopt;
}

// The first key with a prefix (text before its first ':') and this local name.
template <class List>
std::optional<std::string_view> find_prefixed(const List& attrs, std::string_view local) {
  for (const auto& a : attrs) {
    std::string_view key = a.key();
    size_t colon = key.find(':');
    if (colon != std::string_view::npos && colon > 0 && key.substr(colon + 1) == local) {
      return std::string_view(a.value());
    }
  }
  return std::nullopt;
}

template <class List>
std::optional<std::string_view> find_rel_id(const List& attrs) {
  if (std::optional<std::string_view> prefixed = find_prefixed(attrs, "id")) return prefixed;
  return find_attr(attrs, "id");
}

// Adapters so the owned list reads like the tree's attributes.
struct OwnedAttrView {
  const XmlAttr& a;
  std::string_view key() const { return a.key; }
  std::string_view value() const { return a.value; }
};
struct OwnedAttrs {
  const XmlAttrList& list;
  struct It {
    XmlAttrList::const_iterator it;
    OwnedAttrView operator*() const { return {*it}; }
    It& operator++() {
      ++it;
      return *this;
    }
    bool operator!=(const It& other) const { return it != other.it; }
  };
  It begin() const { return {list.begin()}; }
  It end() const { return {list.end()}; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Arena

XmlArena& XmlArena::operator=(XmlArena&& other) noexcept {
  chunks_ = std::move(other.chunks_);
  cursor_ = std::exchange(other.cursor_, nullptr);
  left_ = std::exchange(other.left_, 0);
  next_chunk_ = other.next_chunk_;
  reserved_ = std::exchange(other.reserved_, 0);
  other.chunks_.clear();
  return *this;
}

void* XmlArena::allocate(size_t bytes, size_t align) {
  size_t pad = (align - reinterpret_cast<uintptr_t>(cursor_) % align) % align;
  if (cursor_ == nullptr || pad + bytes > left_) {
    size_t size = std::max(bytes + align, next_chunk_);
    // Left uninitialised (`new[]` without `()`): every byte is written before
    // it is read, and zeroing a chunk would cost a pass over it.
    chunks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[size]));
    reserved_ += size;
    next_chunk_ = std::min(next_chunk_ * 2, kArenaMaxChunk);
    cursor_ = chunks_.back().get();
    left_ = size;
    pad = (align - reinterpret_cast<uintptr_t>(cursor_) % align) % align;
  }
  std::byte* out = cursor_ + pad;
  cursor_ = out + bytes;
  left_ -= pad + bytes;
  return out;
}

size_t XmlArena::growth_for(size_t bytes, size_t align) const {
  const size_t pad = cursor_ == nullptr ? 0 : (align - reinterpret_cast<uintptr_t>(cursor_) % align) % align;
  if (cursor_ != nullptr && pad + bytes <= left_) return 0;
  return std::max(bytes + align, next_chunk_);
}

std::string_view XmlArena::copy(std::string_view bytes) {
  if (bytes.empty()) return {};
  char* out = static_cast<char*>(allocate(bytes.size(), 1));
  std::memcpy(out, bytes.data(), bytes.size());
  return {out, bytes.size()};
}

// ---------------------------------------------------------------------------
// Entity rules

std::optional<std::string> resolve_xml_entity(std::string_view name) {
  std::optional<char32_t> c = xml_reference_char(name);
  if (!c) return std::nullopt;
  std::string out;
  append_utf8(out, *c);
  return out;
}

std::string decode_xml_entities(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // The ';' after the current '&'; kept across an unresolved '&' so a long
  // run of them is not searched again for each one.
  size_t semi = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(pos, amp - pos));
    if (semi <= amp) semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      pos = amp;
      break;
    }
    std::optional<char32_t> c = xml_reference_char(text.substr(amp + 1, semi - amp - 1));
    if (c) {
      append_utf8(out, *c);
      pos = semi + 1;
    } else {
      out.push_back('&');
      pos = amp + 1;
    }
    amp = text.find('&', pos);
  }
  out.append(text.substr(pos));
  return out;
}

bool is_text_char(char32_t c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

namespace {

// A C0 control byte that XML does not allow in text.
bool is_forbidden_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 && !is_text_char(static_cast<unsigned char>(c));
}

}  // namespace

bool has_forbidden_control(std::string_view raw) {
  for (char c : raw) {
    if (is_forbidden_control(c)) return true;
  }
  return false;
}

void append_text_lossy(std::string& out, std::string_view raw) {
  // Most text holds no control character at all: one check, one append.
  size_t from = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!is_forbidden_control(raw[i])) continue;
    append_utf8_lossy(out, raw.substr(from, i - from));
    from = i + 1;
  }
  append_utf8_lossy(out, raw.substr(from));
}

void append_event_text(std::string& out, const XmlEvent& ev) {
  switch (ev.kind) {
    case XmlEventKind::Text:
    case XmlEventKind::CData:
      append_text_lossy(out, ev.value);
      return;
    case XmlEventKind::Reference:
      if (std::optional<char32_t> c = xml_reference_char(ev.value)) {
        if (is_text_char(*c)) append_utf8(out, *c);
        return;
      }
      out.push_back('&');
      append_utf8_lossy(out, ev.value);
      out.push_back(';');
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Attributes of pull-parser tags

std::string decode_attr_value(std::string_view raw) {
  if (std::optional<std::string> plain = xml_unescape_strict(raw)) return std::move(*plain);
  if (raw.find('\r') == std::string_view::npos) return decode_xml_entities(utf8_lossy(raw));
  // Literal line ends first, so that a "&#13;" reference stays a CR.
  std::string line_ends;
  append_xml_line_ends(line_ends, raw);
  return decode_xml_entities(utf8_lossy(line_ends));
}

XmlAttrList attr_map(const XmlEvent& tag) {
  XmlAttrList out;
  XmlAttrReader reader = tag.attributes();
  XmlRawAttr a;
  while (reader.next(a)) {
    if (a.status != XmlAttrStatus::Ok) continue;
    out.push_back({utf8_lossy(a.key), decode_attr_value(a.value)});
  }
  return out;
}

std::optional<std::string> attr_value(const XmlEvent& tag, std::string_view key) {
  std::optional<std::string_view> raw = tag.raw_attr(key);
  if (!raw) return std::nullopt;
  return decode_attr_value(*raw);
}

std::optional<std::string> attr_value_local(const XmlEvent& tag, std::string_view local) {
  std::optional<std::string_view> raw = tag.raw_attr_local(local);
  if (!raw) return std::nullopt;
  return decode_attr_value(*raw);
}

std::optional<std::string_view> get_attr(std::span<const XmlAttribute> attrs, std::string_view key) {
  return find_attr(attrs, key);
}

std::optional<std::string_view> get_attr(const XmlAttrList& attrs, std::string_view key) {
  return find_attr(OwnedAttrs{attrs}, key);
}

std::optional<std::string_view> get_rel_id(std::span<const XmlAttribute> attrs) {
  return find_rel_id(attrs);
}

std::optional<std::string_view> get_rel_id(const XmlAttrList& attrs) {
  return find_rel_id(OwnedAttrs{attrs});
}

// ---------------------------------------------------------------------------
// Tree queries

std::string XmlElement::text_content() const {
  std::string out;
  XmlWalk walk(children());
  while (const std::optional<XmlNode> node = walk.next()) {
    if (const XmlElement* el = node->element()) {
      walk.enter(*el);
    } else {
      out.append(node->text());
    }
  }
  return out;
}

const XmlElement* XmlElement::first_child_local(std::string_view local) const {
  for (const XmlNode& node : children()) {
    const XmlElement* el = node.element();
    if (el != nullptr && el->local_name() == local) return el;
  }
  return nullptr;
}

std::optional<std::string_view> XmlElement::attr(std::string_view key) const {
  return find_attr(attrs(), key);
}

const XmlElement* first_root_local(const XmlDocument& doc, std::string_view local) {
  for (const XmlElement& root : doc.elements()) {
    if (root.local_name() == local) return &root;
  }
  return nullptr;
}

const XmlElement* descend(const XmlElement* el, std::initializer_list<std::string_view> path) {
  for (std::string_view local : path) {
    if (el == nullptr) return nullptr;
    el = el->first_child_local(local);
  }
  return el;
}

void append_direct_text(std::string& out, const XmlElement& el) {
  for (const XmlNode& node : el.children()) {
    if (!node.is_element()) out.append(node.text());
  }
}

std::string direct_text(const XmlElement& el) {
  std::string out;
  append_direct_text(out, el);
  return out;
}

std::string_view trimmed_attr(const XmlElement& el, std::string_view key) {
  return trim_unicode_whitespace(el.attr(key).value_or(std::string_view()));
}

std::optional<std::string_view> prefixed_attr(const XmlElement& el, std::string_view local) {
  return find_prefixed(el.attrs(), local);
}

// ---------------------------------------------------------------------------
// Tree building

// The names a tree has interned, by their raw bytes: open addressing over a
// power-of-two table kept at most half full. A part's few dozen names cost a
// couple of table allocations, not one node each, which matters for packages
// made of thousands of small parts (slides, notes pages, relationships).
class NameTable {
 public:
  // The stored copy of `raw`, or nullptr when it is not interned.
  const std::string_view* find(std::string_view raw, size_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.hash == hash && slot.raw == raw) return &slot.stored;
    }
  }
  void insert(std::string_view raw, std::string_view stored, size_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(Slot{raw, stored, hash, true});
    ++size_;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    std::string_view raw;
    std::string_view stored;
    size_t hash = 0;
    bool used = false;
  };
  static constexpr size_t kFirstSlots = 64;

  void place(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = slot.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max(kFirstSlots, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (slot.used) place(slot);
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// Builds one document from pull-parser events with an explicit stack of open
// elements. The children of every open element wait in one shared list (the
// innermost element's at its end); when an element closes they are moved into
// the arena as one array.
//
// Memory is bounded by the input whatever its shape: everything the builder
// holds (arena, lists, and what closing every open element will still take)
// stays within kTreeBytesPerInputByte times the input plus kTreeSlackBytes.
// Every growth is checked before it happens; a part that would need more
// ends there, as at an XML error: strict reading refuses it, lenient reading
// keeps what was built and closes the open elements.
class XmlTreeBuilder {
 public:
  XmlTreeBuilder(std::string_view input, bool strict)
      : input_(input), strict_(strict), limit_(input.size() * kTreeBytesPerInputByte + kTreeSlackBytes) {}

  Result<XmlDocument, XmlError> run() {
    XmlPullParser parser(input_, XmlPullOptions{strict_});
    for (;;) {
      XmlEvent ev = parser.next();
      switch (ev.kind) {
        case XmlEventKind::Start:
          open_element(ev);
          break;
        case XmlEventKind::Empty:
          add_empty(ev);
          break;
        case XmlEventKind::End:
          if (open_.empty()) {
            // The parser refuses such tags itself; kept for safety.
            if (strict_) return fail(XmlError{"unexpected closing tag </" + utf8_lossy(ev.name) + ">"});
            break;
          }
          close_top();
          break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
          if (!open_.empty()) add_text_bytes(ev.value);
          break;
        case XmlEventKind::Reference:
          if (!open_.empty()) add_reference(ev.value);
          break;
        case XmlEventKind::Error:
          if (strict_) return fail(XmlError{parser.error()});
          return finish();
        case XmlEventKind::Eof:
          if (strict_ && !open_.empty()) return fail(XmlError{"unclosed XML element"});
          return finish();
        default:
          break;  // comments, declarations, processing instructions, doctype
      }
      if (over_) {
        if (strict_) return fail(XmlError{"XML part too large to hold in memory"});
        return finish();
      }
    }
  }

 private:
  // An open element keeps the index of its first child in pending_ where its
  // child count will go, so an open level costs one element record.
  using Open = XmlElement;

  // Closing an element stores it and its child list in the arena and leaves
  // one node in its parent's list; that room is kept for every open element
  // so that closing them all at the end can never break the bound.
  static constexpr size_t kCloseBytes = sizeof(XmlElement) + 2 * sizeof(XmlNode) + 2 * alignof(XmlElement);

  size_t held() const {
    return doc_.arena_.reserved() + open_.capacity() * sizeof(Open) + pending_.capacity() * sizeof(XmlNode) +
           doc_.roots_.capacity() * sizeof(XmlElement) + attrs_.capacity() * sizeof(XmlAttribute) +
           open_.size() * kCloseBytes + pending_.size() * sizeof(XmlNode) + kArenaMaxChunk + reader_bytes_;
  }

  bool admits(size_t more) {
    if (!over_ && held() + more <= limit_) return true;
    over_ = true;
    return false;
  }

  // Room for `bytes` in the arena, taken from the budget when a new chunk is needed.
  bool arena_room(size_t bytes, size_t align) {
    if (over_) return false;
    return admits(doc_.arena_.growth_for(bytes, align));
  }

  // Room for `count` items in `list`, grown by doubling under the budget.
  template <class T>
  bool list_room(std::vector<T>& list, size_t count) {
    if (over_) return false;
    if (count <= list.capacity()) return true;
    const size_t capacity = std::max({count, list.capacity() * 2, size_t{16}});
    // While the list moves, the old and the new storage are both held.
    if (!admits(capacity * sizeof(T))) return false;
    list.reserve(capacity);
    return true;
  }

  // The bytes as UTF-8, in the arena; invalid sequences become U+FFFD.
  std::optional<std::string_view> repair(std::string_view raw) {
    if (is_valid_utf8(raw)) return copy(raw);
    return copy(utf8_lossy(raw));
  }

  std::optional<std::string_view> copy(std::string_view bytes) {
    if (!arena_room(bytes.size(), 1)) return std::nullopt;
    return doc_.arena_.copy(bytes);
  }

  std::optional<std::string_view> intern(std::string_view raw) {
    if (raw.size() > kMaxInternedLength) return repair(raw);
    const size_t hash = std::hash<std::string_view>{}(raw);
    if (const std::string_view* found = names_.find(raw, hash)) return *found;
    std::optional<std::string_view> stored = repair(raw);
    if (stored && names_.size() < kMaxInternedNames) names_.insert(raw, *stored, hash);
    return stored;
  }

  std::optional<std::string_view> attr_value_text(std::string_view raw) {
    if (xml_value_is_plain(raw)) return repair(raw);
    return copy(decode_attr_value(raw));
  }

  // Nothing when the budget ends inside the tag.
  std::optional<XmlElement> make_element(const XmlEvent& ev) {
    XmlElement el;
    std::optional<std::string_view> name = intern(ev.name);
    if (!name) return std::nullopt;
    el.name_ = name->data();
    el.name_size_ = static_cast<uint32_t>(name->size());
    size_t colon = name->rfind(':');
    el.local_offset_ = colon == std::string_view::npos ? 0 : static_cast<uint32_t>(colon + 1);

    attrs_.clear();
    XmlAttrReader reader = ev.attributes();
    XmlRawAttr a;
    // The reader's repeat check grows with the attributes; it is counted too,
    // with room for its next growth.
    const auto next_attribute = [&] {
      reader_bytes_ = reader.memory_bytes();
      return admits(2 * reader_bytes_) && reader.next(a);
    };
    const auto reader_done = [&] { reader_bytes_ = 0; };
    while (next_attribute()) {
      if (a.status != XmlAttrStatus::Ok) continue;
      std::optional<std::string_view> key = intern(a.key);
      std::optional<std::string_view> value = key ? attr_value_text(a.value) : std::nullopt;
      if (!value || !list_room(attrs_, attrs_.size() + 1)) {
        reader_done();
        return std::nullopt;
      }
      XmlAttribute attr;
      attr.key_ = key->data();
      attr.key_size_ = static_cast<uint32_t>(key->size());
      attr.value_ = value->data();
      attr.value_size_ = static_cast<uint32_t>(value->size());
      attrs_.push_back(attr);
    }
    reader_done();
    if (over_) return std::nullopt;
    if (!arena_room(sizeof(XmlAttribute) * attrs_.size(), alignof(XmlAttribute))) return std::nullopt;
    el.attrs_ = store(attrs_.data(), attrs_.size());
    el.attr_count_ = static_cast<uint32_t>(attrs_.size());
    // The node this element leaves in its parent's list on closing.
    if (!list_room(pending_, pending_.size() + open_.size() + 1)) return std::nullopt;
    if (open_.empty() && !list_room(doc_.roots_, doc_.roots_.size() + 1)) return std::nullopt;
    if (!admits(kCloseBytes)) return std::nullopt;
    return el;
  }

  void open_element(const XmlEvent& ev) {
    std::optional<XmlElement> el = make_element(ev);
    if (!el || !list_room(open_, open_.size() + 1)) return;
    el->child_count_ = static_cast<uint32_t>(pending_.size());
    open_.push_back(*el);
  }

  void add_empty(const XmlEvent& ev) {
    std::optional<XmlElement> el = make_element(ev);
    if (!el || !arena_room(sizeof(XmlElement), alignof(XmlElement))) return;
    attach(*el);
  }

  template <class T>
  const T* store(const T* items, size_t count) {
    if (count == 0) return nullptr;
    void* at = doc_.arena_.allocate(sizeof(T) * count, alignof(T));
    std::memcpy(at, items, sizeof(T) * count);
    return static_cast<const T*>(at);
  }

  // Closing stores draw on the room kept for them, so they are not checked.
  void attach(const XmlElement& el) {
    if (open_.empty()) {
      doc_.roots_.push_back(el);
      return;
    }
    XmlNode node;
    node.ptr_ = store(&el, 1);
    node.is_element_ = true;
    pending_.push_back(node);
  }

  void add_text(std::string_view text) {
    if (!list_room(pending_, pending_.size() + open_.size() + 1)) return;
    XmlNode node;
    node.ptr_ = text.data();
    node.size_ = static_cast<uint32_t>(text.size());
    pending_.push_back(node);
  }

  void add_text_bytes(std::string_view raw) {
    std::optional<std::string_view> text = needs_text_repair(raw) ? copy(text_lossy(raw)) : copy(raw);
    if (text) add_text(*text);
  }

  static bool needs_text_repair(std::string_view raw) { return has_forbidden_control(raw) || !is_valid_utf8(raw); }

  static std::string text_lossy(std::string_view raw) {
    std::string out;
    append_text_lossy(out, raw);
    return out;
  }

  void add_reference(std::string_view name) {
    std::string text;
    if (std::optional<char32_t> c = xml_reference_char(name)) {
      if (!is_text_char(*c)) return;
      append_utf8(text, *c);
    } else {
      text = "&";
      append_utf8_lossy(text, name);
      text.push_back(';');
    }
    if (std::optional<std::string_view> stored = copy(text)) add_text(*stored);
  }

  void close_top() {
    XmlElement top = open_.back();
    open_.pop_back();
    const size_t first_child = top.child_count_;
    const size_t count = pending_.size() - first_child;
    top.children_ = store(pending_.data() + first_child, count);
    top.child_count_ = static_cast<uint32_t>(count);
    pending_.resize(first_child);
    attach(top);
  }

  Result<XmlDocument, XmlError> finish() {
    while (!open_.empty()) close_top();
    return std::move(doc_);
  }

  std::string_view input_;
  bool strict_;
  size_t limit_;
  bool over_ = false;
  size_t reader_bytes_ = 0;  // the attribute reader of the tag being read
  XmlDocument doc_;
  std::vector<Open> open_;
  std::vector<XmlNode> pending_;
  std::vector<XmlAttribute> attrs_;
  NameTable names_;
};

Result<XmlDocument, XmlError> parse_xml_tree(std::string_view bytes, bool strict) {
  if (bytes.size() > kMaxTreeInput) {
    if (strict) return fail(XmlError{"XML part too large to read"});
    return XmlDocument{};
  }
  return XmlTreeBuilder(bytes, strict).run();
}

}  // namespace tessel
