// Paragraph-style facts from the styles part: which style ids make headings
// and which make list paragraphs, following each style's basedOn chain.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ascii.hpp"
#include "extract/docx/parts.hpp"
#include "extract/common/xml_names.hpp"
#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"

namespace tessel::docx {
namespace {

// What one style says while it is read; nullopt means "not given".
struct OpenStyle {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> num_id;
  std::optional<std::string> based_on;
  std::optional<char> outline_digit;
};

// A span of the collected names (ids and basedOn values).
struct NameSpan {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// What one style says by itself, settled when it closes; nullopt means "ask
// the style it is based on". A styles part can hold one style per few dozen
// bytes, so the record is small and its names live in one shared string.
struct OwnStyle {
  NameSpan id;
  std::optional<NameSpan> based_on;
  std::optional<uint8_t> heading;
  std::optional<bool> is_list;
};

struct CollectedStyles {
  std::string names;
  std::vector<OwnStyle> styles;

  std::string_view name(NameSpan span) const { return std::string_view(names).substr(span.offset, span.size); }
};

// "Title" gives level 1; a name starting "heading N" (any case, space
// optional, one digit) gives N.
std::optional<unsigned> heading_from_name(std::string_view raw) {
  const std::string name = ascii_lower(raw);
  if (trim_ascii_space(name) == "title") return 1;
  constexpr std::string_view kHeading = "heading";
  if (!name.starts_with(kHeading)) return std::nullopt;
  std::string_view rest = std::string_view(name).substr(kHeading.size());
  while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || !is_ascii_digit(rest[0]) || (rest.size() > 1 && is_ascii_digit(rest[1]))) return std::nullopt;
  return static_cast<unsigned>(rest[0] - '0');
}

OwnStyle settle_own_facts(const OpenStyle& style) {
  OwnStyle own;
  if (style.outline_digit) {
    const unsigned d = static_cast<unsigned>(*style.outline_digit - '0');
    own.heading = static_cast<uint8_t>(d == 9 ? 0 : d + 1);
  } else if (style.name) {
    if (std::optional<unsigned> level = heading_from_name(*style.name)) own.heading = static_cast<uint8_t>(*level);
  }
  if (style.num_id) own.is_list = *style.num_id != "0";
  return own;
}

// Collects the paragraph styles of the part, each settled at its end tag.
class StyleCollector {
 public:
  void on_start(const XmlEvent& tag, size_t level) {
    names_.enter(tag);
    const std::string_view name = names_.name(tag);
    if (!open_) {
      if (name == "w:style") begin_style(tag, level);
      return;
    }
    note_property(name, tag);
  }

  void on_empty(const XmlEvent& tag) {
    // A self-closing style has no properties and is ignored.
    if (!open_) return;
    names_.enter(tag);
    note_property(names_.name(tag), tag);
    names_.leave();
  }

  void on_end(const XmlEvent& /*tag*/, size_t level) {
    if (open_ && level == style_level_) finish_style();
    names_.leave();
  }

  // Truncated input: the style still open keeps what it collected.
  CollectedStyles finish() && {
    if (open_) finish_style();
    return std::move(collected_);
  }

 private:
  void begin_style(const XmlEvent& tag, size_t level) {
    const std::optional<std::string> type = names_.attr(tag, "w:type");
    std::optional<std::string> id = names_.attr(tag, "w:styleId");
    if (!type || *type != "paragraph" || !id) return;
    current_ = OpenStyle{};
    current_.id = std::move(*id);
    open_ = true;
    style_level_ = level;
  }

  void note_property(std::string_view name, const XmlEvent& tag) {
    if (name == "w:name") {
      if (first_time(kName)) current_.name = value_of(tag);
    } else if (name == "w:numId") {
      if (first_time(kNumId)) current_.num_id = value_of(tag);
    } else if (name == "w:basedOn") {
      if (first_time(kBasedOn)) current_.based_on = value_of(tag);
    } else if (name == "w:outlineLvl" && first_time(kOutline)) {
      const std::optional<std::string> value = value_of(tag);
      if (value && value->size() == 1 && is_ascii_digit((*value)[0])) current_.outline_digit = (*value)[0];
    }
  }

  // Only the first occurrence of each property inside a style counts.
  enum SeenBit : unsigned { kName = 1, kNumId = 2, kBasedOn = 4, kOutline = 8 };
  bool first_time(SeenBit bit) {
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    return true;
  }

  std::optional<std::string> value_of(const XmlEvent& tag) { return names_.attr(tag, "w:val"); }

  NameSpan keep_name(std::string_view name) {
    NameSpan span{static_cast<uint32_t>(collected_.names.size()), static_cast<uint32_t>(name.size())};
    collected_.names.append(name);
    return span;
  }

  void finish_style() {
    OwnStyle own = settle_own_facts(current_);
    own.id = keep_name(current_.id);
    if (current_.based_on) own.based_on = keep_name(*current_.based_on);
    collected_.styles.push_back(own);
    current_ = OpenStyle{};
    seen_ = 0;
    open_ = false;
  }

  // Names as the usual prefixes spell them, whatever prefixes the part binds.
  XmlNames names_{kOoxmlNamespaces};
  CollectedStyles collected_;
  OpenStyle current_;
  unsigned seen_ = 0;
  size_t style_level_ = 0;
  bool open_ = false;
};

CollectedStyles collect_styles(std::string_view xml) {
  StyleCollector collector;
  scan_xml_events(xml, collector);
  return std::move(collector).finish();
}

// Follows every basedOn chain once. A style's facts are the first defined
// along the chain from itself, which ends at a missing ancestor or where it
// would visit a style twice; results are shared along each chain, so a long
// chain costs linear time, and a loop is cut.
StyleFacts resolve_chains(const CollectedStyles& collected) {
  const std::vector<OwnStyle>& styles = collected.styles;
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < styles.size(); ++i) index.emplace(collected.name(styles[i].id), i);
  const auto parent_of = [&](size_t i) -> std::optional<size_t> {
    if (!styles[i].based_on) return std::nullopt;
    auto found = index.find(collected.name(*styles[i].based_on));
    if (found == index.end()) return std::nullopt;
    return found->second;
  };

  struct Resolved {
    std::optional<uint8_t> heading;
    std::optional<bool> is_list;
  };
  const auto first_defined = [&](size_t i, const Resolved& after) {
    return Resolved{styles[i].heading ? styles[i].heading : after.heading,
                    styles[i].is_list ? styles[i].is_list : after.is_list};
  };
  enum class Mark : unsigned char { Unvisited, OnPath, Done };
  std::vector<Mark> marks(styles.size(), Mark::Unvisited);
  std::vector<Resolved> resolved(styles.size());
  std::vector<size_t> path;

  for (size_t start = 0; start < styles.size(); ++start) {
    if (marks[start] != Mark::Unvisited) continue;
    path.clear();
    std::optional<size_t> next = start;
    while (next && marks[*next] == Mark::Unvisited) {
      marks[*next] = Mark::OnPath;
      path.push_back(*next);
      next = parent_of(*next);
    }
    Resolved carry;
    size_t tail_begin = path.size();
    if (next && marks[*next] == Mark::Done) {
      carry = resolved[*next];
    } else if (next) {
      // A loop back into this walk: each style on the loop sees the loop once,
      // starting at itself. Two passes backwards give every start its answer.
      size_t loop_begin = 0;
      while (path[loop_begin] != *next) ++loop_begin;
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = path.size(); i-- > loop_begin;) {
          carry = first_defined(path[i], carry);
          if (pass == 1) resolved[path[i]] = carry;
        }
      }
      tail_begin = loop_begin;
    }
    for (size_t i = tail_begin; i-- > 0;) {
      carry = first_defined(path[i], carry);
      resolved[path[i]] = carry;
    }
    for (size_t i : path) marks[i] = Mark::Done;
  }

  StyleFacts facts;
  facts.reserve(index.size());
  for (size_t i = 0; i < styles.size(); ++i) {
    facts.emplace(collected.name(styles[i].id),
                  StyleFact{resolved[i].heading.value_or(0u), resolved[i].is_list.value_or(false)});
  }
  return facts;
}

}  // namespace

StyleFacts paragraph_style_facts(std::string_view styles_xml) {
  return resolve_chains(collect_styles(styles_xml));
}

}  // namespace tessel::docx
