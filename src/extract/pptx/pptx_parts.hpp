#pragma once
// The pieces of the PowerPoint extractor shared by its sources: what one
// slide's parts turn into, and the package-level helpers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessel::pptx {

// The result for one slide.
struct SlideSection {
  std::string text;       // the section's lines joined with "\n"
  uint64_t pictures = 0;  // pictures of a slide without paragraphs; 0 otherwise
  bool has_text = false;  // paragraphs, or (without them) notes or comments
};

// One comment or reply.
struct SlideCommentLine {
  std::string author;
  std::string date;
  std::string text;
};

// Comment-author id to display name.
using AuthorMap = std::unordered_map<std::string, std::string>;

// Adds the authors listed in one author part; a part that is not
// well-formed adds nothing. Later entries replace earlier ones.
void add_authors(std::string_view authors_xml, AuthorMap& authors);

// The comments and their replies, in order; none when the part is absent
// (nullopt) or not well-formed.
std::vector<SlideCommentLine> parse_slide_comments(const std::optional<std::string>& comments_xml,
                                                   const AuthorMap& authors);

// One slide's section from its XML, its notes part when it has one and its
// comment lines. Malformed slide and notes XML is read as far as it goes.
SlideSection build_slide_section(std::string_view heading, std::string_view slide_xml,
                                 const std::optional<std::string>& notes_xml,
                                 const std::vector<SlideCommentLine>& comments);

// The sections joined by blank lines, introduced by a banner when no slide
// carries text and some hold pictures.
std::string join_sections(const std::vector<SlideSection>& sections);

// The decimal number in "ppt/slides/slide{n}.xml" without leading zeros (so
// numbers of any length compare by length, then by digits); nothing for
// other names.
std::optional<std::string> slide_number(std::string_view entry_name);

// Classic and threaded comment relationship types both end in "/comments".
bool is_comments_relationship(std::string_view rel_type);

// Whether a part's raw XML carries the redaction marker, ":redact" or one of
// the listed namespaces (empty entries match nothing).
bool is_redacted(std::string_view xml, const std::vector<std::string>& redact_namespaces);

}  // namespace tessel::pptx
