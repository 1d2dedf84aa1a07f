// Word 97 stories after the main text: footnotes, endnotes, headers and
// footers, header text boxes and comments, in the sections and the order the
// DOCX reader gives them.
//
// Each story is a CP range after the main text (story_ranges). Notes and
// header stories are split by lists of CPs in the table stream (PlcffndTxt,
// PlcfendTxt, PlcfHdd); each piece of such a list, a note or a header, ends
// with a paragraph mark of its own that is not part of its text. The lists
// are read in place, every CP is clamped to its story and read once at most,
// so a hostile list costs no more than its length and its story's, and the
// budget stops the text as it does the main text's.

#include <algorithm>

#include "extract/doc/word97.hpp"
#include "platform/little_endian.hpp"

namespace tessel::doc {

namespace {

// Header stories: six separators for the notes first, then six a section:
// even and odd headers, even and odd footers, first-page header and footer.
constexpr uint32_t kNoteSeparatorStories = 6;
constexpr const char* kHeaderStoryLabels[6] = {"## Header", "## Header", "## Footer",
                                               "## Footer", "## Header", "## Footer"};
// Entries of a CP list between two looks at the cancel flag.
constexpr uint32_t kEntriesPerCancelCheck = 256;

// A list of CPs in the table stream, relative to the start of its story;
// empty when it does not fit the stream or holds fewer than two.
class CpList {
 public:
  CpList(std::string_view table, FcLcb where) {
    if (where.lcb % 4 != 0 || uint64_t{where.fc} + where.lcb > table.size() || where.lcb < 8) return;
    bytes_ = table.substr(where.fc, where.lcb);
  }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size() / 4); }
  uint32_t operator[](uint32_t i) const { return le32(bytes_, size_t{i} * 4); }

 private:
  std::string_view bytes_;
};

// The pieces of `story` a list names, in order, each without its final
// mark, as absolute CPs. A piece starts no earlier than the one before it
// ended, so every CP of the story is read once at most, however the list
// is ordered.
class StoryPieces {
 public:
  StoryPieces(const CpList& list, CpRange story) : list_(list), story_(story) {}
  // Piece i (empty when it holds nothing new).
  CpRange at(uint32_t i) {
    const uint64_t length = story_.end - story_.begin;
    const uint64_t begin = std::max<uint64_t>(std::min<uint64_t>(list_[i], length), read_);
    const uint64_t end = std::min<uint64_t>(list_[i + 1], length);
    if (end <= begin + 1) return {};
    read_ = end;
    return {static_cast<uint32_t>(story_.begin + begin), static_cast<uint32_t>(story_.begin + end - 1)};
  }

 private:
  const CpList& list_;
  CpRange story_;
  uint64_t read_ = 0;  // CPs of the story before this are read
};

class StoryWriter {
 public:
  StoryWriter(const WordDocument& doc, const ReadBudget& budget, WordTextWriter& out)
      : doc_(doc), budget_(budget), out_(out) {}

  // One section of notes, a line each; the list's last piece is the story's own final mark.
  OleResult<bool> notes(const char* heading, CpRange story, FcLcb starts) {
    if (story.begin >= story.end) return true;
    out_.section(heading);
    const CpList list(doc_.table, starts);
    if (list.size() < 3) return text(story.begin, story.end - 1, StoryLines::OneLine);
    StoryPieces pieces(list, story);
    for (uint32_t i = 0; i + 2 < list.size(); ++i) {
      if (i % kEntriesPerCancelCheck == 0 && budget_.cancelled()) return fail(OleError::cancelled());
      const CpRange note = pieces.at(i);
      out_.next_line();
      auto more = text(note.begin, note.end, StoryLines::OneLine);
      if (!more || !more.value()) return more;
    }
    return true;
  }

  // Each header and footer story of each section, under its own heading.
  OleResult<bool> headers(CpRange story) {
    if (story.begin >= story.end) return true;
    const CpList list(doc_.table, doc_.fib.header_starts);
    StoryPieces pieces(list, story);
    // The list's last piece is the story's own final mark.
    for (uint32_t i = kNoteSeparatorStories; i + 2 < list.size(); ++i) {
      if (i % kEntriesPerCancelCheck == 0 && budget_.cancelled()) return fail(OleError::cancelled());
      const CpRange header = pieces.at(i);
      if (header.begin >= header.end) continue;
      out_.section(kHeaderStoryLabels[(i - kNoteSeparatorStories) % 6]);
      auto more = text(header.begin, header.end, StoryLines::Paragraphs);
      if (!more || !more.value()) return more;
    }
    return true;
  }

  // A whole story under one heading, without the story's final mark.
  OleResult<bool> story(const char* heading, CpRange story) {
    if (story.begin + 1 >= story.end) return true;
    out_.section(heading);
    return text(story.begin, story.end - 1, StoryLines::Paragraphs);
  }

 private:
  const WordDocument& doc_;
  const ReadBudget& budget_;
  WordTextWriter& out_;

  OleResult<bool> text(uint32_t begin, uint32_t end, StoryLines lines) {
    return write_cp_range(doc_.word, doc_.pieces, doc_.marks, begin, end, budget_, out_, lines);
  }
};

}  // namespace

OleResult<bool> write_stories(const WordDocument& doc, const ReadBudget& budget, WordTextWriter& out) {
  const StoryRanges stories = story_ranges(doc.fib, doc.last_cp);
  StoryWriter writer(doc, budget, out);
  auto more = writer.notes("## Footnotes", stories.footnotes, doc.fib.footnote_starts);
  if (!more || !more.value()) return more;
  more = writer.notes("## Endnotes", stories.endnotes, doc.fib.endnote_starts);
  if (!more || !more.value()) return more;
  more = writer.headers(stories.headers);
  if (!more || !more.value()) return more;
  more = writer.story("## Header", stories.header_textboxes);
  if (!more || !more.value()) return more;
  return writer.story("## Comments", stories.comments);
}

}  // namespace tessel::doc
