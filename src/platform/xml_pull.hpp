#pragma once
// A forward-only XML pull parser over bytes held in memory.
//
// One pass over a std::string_view: byte searches find the next '<' and '&',
// and every event is a set of views into the input, so nothing is copied
// until a caller asks for a value. The input must outlive the parser and the
// events it hands out.
//
// Behaviour, chosen for the package parts we read:
// - a UTF-8 byte-order mark at the very start is skipped;
// - empty-element tags arrive as Empty events, never as a Start/End pair;
// - text arrives untrimmed and undecoded (raw bytes, which may hold invalid
//   UTF-8); entity and character references arrive as their own Reference
//   events carrying the name between '&' and ';', so Text never holds a '&';
// - line ends are read as XML reads them: in text and CDATA each literal CR
//   LF pair and each lone CR is one LF, so Text and CData never hold a CR (a
//   "&#13;" reference still stands for one). Such text is the parser's own
//   copy, valid until the next call of next(), and a long run of it comes in
//   several events of at most 16 KiB of input each. Attribute values are
//   given as written; xml_unescape_strict and the value readers built on it
//   read their line ends the same way;
// - a '&' with no ';' before the next '<' is an error;
// - an end tag with no open element is an error; end-tag names are compared
//   with the open element only when `check_end_names` is set; whitespace at
//   the end of an end-tag name is ignored;
// - comments, the XML declaration, processing instructions and the document
//   type are delivered as events of their own so callers can ignore them;
// - the first error is final: every later next() returns the same Error.
//
// Typical streaming use: a handler for scan_xml_events (below), which runs
// the event loop; element names are matched as written, prefix included, or
// by local name:
//
//   struct Paragraph {
//     std::string style, text;
//     void on_start(const XmlEvent& ev) {
//       if (ev.name == "w:pStyle") style = attr_value(ev, "w:val").value_or("");  // xml_util
//     }
//     void on_empty(const XmlEvent& ev) { on_start(ev); }
//     void on_end(const XmlEvent&) {}
//     void on_text(const XmlEvent& ev) { append_event_text(text, ev); }  // xml_util: UTF-8 repair, entity rules
//   };
//   Paragraph paragraph;
//   scan_xml_events(part_bytes, paragraph);
//
// A reader that keeps its own loop calls next() until Eof or Error.
//
// Raw attribute access without any copy:
//
//   XmlAttrReader attrs = ev.attributes();
//   XmlRawAttr a;
//   while (attrs.next(a)) {
//     if (a.status != XmlAttrStatus::Ok) continue;   // malformed or repeated
//     ... a.key, a.local_name(), a.value (undecoded, between the quotes) ...
//   }

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

enum class XmlEventKind : uint8_t {
  Start,                  // <name attrs>
  End,                    // </name>
  Empty,                  // <name attrs/>
  Text,                   // raw character data between markup and references
  CData,                  // contents of <![CDATA[ ... ]]>
  Reference,              // &name; (entity or character reference)
  Comment,                // contents of <!-- ... -->
  Declaration,            // contents of <?xml ... ?>
  ProcessingInstruction,  // contents of <? ... ?> other than the declaration
  DocType,                // contents of <!DOCTYPE ... >
  Eof,
  Error,
};

// The part of a qualified name after its last ':'; the whole name without one.
std::string_view xml_local_name(std::string_view qualified);
// The part before the last ':'; empty without one.
std::string_view xml_prefix(std::string_view qualified);

enum class XmlAttrStatus : uint8_t {
  Ok,
  MissingEquals,  // a key not followed by '='
  MissingValue,   // '=' with nothing after it
  UnquotedValue,  // key=value without quotes
  MissingKey,     // '=' with no key before it
  Duplicate,      // a key already seen in this tag; the first one stands
};

struct XmlRawAttr {
  XmlAttrStatus status = XmlAttrStatus::Ok;
  std::string_view key;    // as written, prefix included
  std::string_view value;  // as written between the quotes, not unescaped
  std::string_view local_name() const { return xml_local_name(key); }
};

// Walks the attributes of one tag. Malformed attributes are reported with
// their status and skipped over; reading goes on with the next attribute.
// Only well-formed keys take part in the repeat check.
class XmlAttrReader {
 public:
  explicit XmlAttrReader(std::string_view region, bool check_duplicates = true)
      : region_(region), check_duplicates_(check_duplicates) {}
  // Not copied: part of its state is left unset until used (below).
  XmlAttrReader(const XmlAttrReader&) = delete;
  XmlAttrReader& operator=(const XmlAttrReader&) = delete;
  // Fills `out` with the next attribute; false once there are no more.
  bool next(XmlRawAttr& out);
  // Bytes the repeat check holds. The next call may need up to twice this
  // much more while its table grows.
  size_t memory_bytes() const { return table_.capacity() * sizeof(uint64_t); }

 private:
  bool seen_before(std::string_view key);
  bool insert_key(std::string_view key);
  std::string_view key_at(uint64_t offset) const;

  std::string_view region_;
  size_t pos_ = 0;
  bool check_duplicates_;
  // Most tags have few attributes: a linear check over a small inline list.
  // Beyond that, an open-addressing set of key offsets into the region
  // (offset + 1, 0 marks a free slot), so a hostile tag with millions of
  // attributes costs a few bytes per attribute, not a node each.
  static constexpr size_t kInlineKeys = 8;
  // A key as its place in the region. Left unset until used: a reader is
  // made for every tag, and clearing the list each time costs more than
  // reading a short tag.
  struct KeySpan {
    size_t offset;
    size_t size;
  };
  KeySpan inline_keys_[kInlineKeys];
  size_t inline_count_ = 0;
  std::vector<uint64_t> table_;
  size_t table_count_ = 0;
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start, Empty, End: the qualified name as written (for End, trailing
  // whitespace removed).
  std::string_view name;
  // Text and CData: the raw bytes, or their copy with line ends read (valid
  // until the parser's next event). Reference: the name between '&' and ';'.
  // Comment, Declaration, ProcessingInstruction, DocType: the inner bytes.
  // Error: the description (valid until the parser is destroyed).
  std::string_view value;
  // Start and Empty: the bytes after the name up to '>' or '/>'.
  std::string_view attr_region;
  // Byte offset of the event's first byte in the input.
  size_t offset = 0;

  std::string_view local_name() const { return xml_local_name(name); }
  std::string_view prefix() const { return xml_prefix(name); }
  XmlAttrReader attributes() const { return XmlAttrReader(attr_region); }
  // The first well-formed attribute with exactly this key, raw. Later
  // repeats never win, so no repeat check is needed.
  std::optional<std::string_view> raw_attr(std::string_view key) const;
  // The same, matching the part of the key after its last ':'.
  std::optional<std::string_view> raw_attr_local(std::string_view local) const;
};

struct XmlPullOptions {
  // Compare each end tag's name with the element it closes (strict reading).
  bool check_end_names = false;
};

class XmlPullParser {
 public:
  explicit XmlPullParser(std::string_view input, XmlPullOptions options = {});

  XmlEvent next();

  // Number of elements open after the last event.
  size_t depth() const { return depth_; }
  // Description of the error, empty until there is one.
  const std::string& error() const { return error_; }

 private:
  XmlEvent read_text();
  XmlEvent read_markup();
  XmlEvent read_end_tag();
  XmlEvent read_start_tag();
  XmlEvent read_bang();
  XmlEvent read_question();
  XmlEvent read_delimited(XmlEventKind kind, size_t open_len, std::string_view close,
                          const char* what);
  XmlEvent read_doctype();
  XmlEvent start_pieces(XmlEventKind kind, size_t end);
  XmlEvent read_line_end_piece();
  XmlEvent fail(size_t at, std::string description);
  XmlEvent error_event() const;

  std::string_view in_;
  size_t pos_ = 0;
  // End of the current text run (position of the next '<' or the input's
  // end), valid while pos_ < text_end_; spares a search per reference.
  size_t text_end_ = 0;
  size_t depth_ = 0;
  size_t error_at_ = 0;
  bool failed_ = false;
  // Inside a text run or CDATA section that holds a CR, read in pieces up to
  // pieces_end_ (for CDATA, the position of its "]]>").
  bool in_pieces_ = false;
  XmlEventKind piece_kind_ = XmlEventKind::Text;
  size_t pieces_end_ = 0;
  std::string line_ends_;  // the current piece of text with its line ends read
  XmlPullOptions options_;
  std::vector<std::string_view> open_names_;  // only with check_end_names
  std::string error_;
};

// Character or predefined-entity reference by its name (the text between '&'
// and ';'): "lt", "gt", "amp", "quot", "apos", "#<decimal>", "#x<hex>" or
// "#X<hex>". Digits are an unsigned 32-bit number with an optional leading
// '+'; the result must be a Unicode scalar value (U+0000 included).
std::optional<char32_t> xml_reference_char(std::string_view name);

// Input bytes of text read per event at most when their line ends must be
// rewritten (see above).
inline constexpr size_t kLineEndPiece = 16384;

// Appends `raw` with each CR LF pair and each lone CR made one LF, as XML
// reads the line ends of its input.
void append_xml_line_ends(std::string& out, std::string_view raw);
// Whether a raw attribute value stands for itself: no reference and no CR.
bool xml_value_is_plain(std::string_view raw);

// The standard unescaping of an attribute value: literal line ends read as
// XML reads them (CR LF and a lone CR are LF; a "&#13;" reference stays a
// CR), the five predefined entities and character references. Absent when
// the value holds any other entity, a '&' without ';', or bytes that are not
// valid UTF-8.
std::optional<std::string> xml_unescape_strict(std::string_view raw);

// The event loop of a streaming reader, written once. Start, Empty and End
// events go to the handler's on_start, on_empty and on_end (each taking the
// event); Text, CData and Reference events to on_text when it has one;
// comments, declarations and the like are passed over. Before each event the
// loop asks the handler's done() when it has one (a filled budget, a
// cancelled request). Every event consumes input, so the loop ends with it.
//
//   struct Titles {
//     void on_start(const XmlEvent& ev) { ... }
//     void on_empty(const XmlEvent& ev) { ... }
//     void on_end(const XmlEvent& ev) { ... }
//     void on_text(const XmlEvent& ev) { append_event_text(title, ev); }
//     bool done() const { return writer.full(); }
//   };
//   Titles titles;
//   if (scan_xml_events(part, titles) == XmlScanEnd::Error) ...  // what was read stands
//
// A handler that follows the nesting takes the level as a second argument
// of any of these (the parser keeps the count, so no handler does): for an
// element, the number of elements around it (0 for a top-level one), the
// same for its Start, Empty and End event; for text, the number of elements
// it stands in. A handler with on_unclosed(level) hears of each element
// still open when the loop ends (the end of input, an error or done()),
// innermost first, so that it can close them as a lenient parse does.
//
//   struct Items {
//     void on_start(const XmlEvent& ev, size_t level) { if (level == 1) ... }
//     void on_end(const XmlEvent& ev, size_t level) { close(level); }
//     void on_unclosed(size_t level) { close(level); }
//     ...
//   };
enum class XmlScanEnd { Eof, Error, Stopped };

namespace xml_scan_detail {

template <class Handler>
XmlScanEnd pump(XmlPullParser& parser, Handler& handler) {
  for (;;) {
    if constexpr (requires { handler.done(); }) {
      if (handler.done()) return XmlScanEnd::Stopped;
    }
    const XmlEvent event = parser.next();
    // After the event: a Start has opened its element, an End closed its own.
    const size_t depth = parser.depth();
    switch (event.kind) {
      case XmlEventKind::Start:
        if constexpr (requires { handler.on_start(event, depth); }) {
          handler.on_start(event, depth - 1);
        } else {
          handler.on_start(event);
        }
        break;
      case XmlEventKind::Empty:
        if constexpr (requires { handler.on_empty(event, depth); }) {
          handler.on_empty(event, depth);
        } else {
          handler.on_empty(event);
        }
        break;
      case XmlEventKind::End:
        if constexpr (requires { handler.on_end(event, depth); }) {
          handler.on_end(event, depth);
        } else {
          handler.on_end(event);
        }
        break;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
      case XmlEventKind::Reference:
        if constexpr (requires { handler.on_text(event, depth); }) {
          handler.on_text(event, depth);
        } else if constexpr (requires { handler.on_text(event); }) {
          handler.on_text(event);
        }
        break;
      case XmlEventKind::Eof:
        return XmlScanEnd::Eof;
      case XmlEventKind::Error:
        return XmlScanEnd::Error;
      default:
        break;
    }
  }
}

}  // namespace xml_scan_detail

template <class Handler>
XmlScanEnd scan_xml_events(std::string_view xml, Handler& handler, XmlPullOptions options = {}) {
  XmlPullParser parser(xml, options);
  const XmlScanEnd end = xml_scan_detail::pump(parser, handler);
  if constexpr (requires { handler.on_unclosed(size_t{0}); }) {
    for (size_t level = parser.depth(); level > 0;) handler.on_unclosed(--level);
  }
  return end;
}

// Element events for a reader to which an empty element is one opened and
// closed at once, and which closes what is still open when the loop ends,
// as a lenient parse does: the reader's open(event, level) and close(level)
// stand for on_start, on_empty, on_end and on_unclosed. The reader's
// on_text(event) and done() are passed on when it has them.
template <class Reader>
class XmlOpenClose {
 public:
  explicit XmlOpenClose(Reader& reader) : reader_(reader) {}
  void on_start(const XmlEvent& ev, size_t level) { reader_.open(ev, level); }
  void on_empty(const XmlEvent& ev, size_t level) {
    reader_.open(ev, level);
    reader_.close(level);
  }
  void on_end(const XmlEvent&, size_t level) { reader_.close(level); }
  void on_unclosed(size_t level) { reader_.close(level); }
  void on_text(const XmlEvent& ev)
    requires requires(Reader& r, const XmlEvent& e) { r.on_text(e); }
  {
    reader_.on_text(ev);
  }
  bool done() const
    requires requires(const Reader& r) { r.done(); }
  {
    return reader_.done();
  }

 private:
  Reader& reader_;
};

template <class Reader>
XmlScanEnd scan_xml_elements(std::string_view xml, Reader& reader, XmlPullOptions options = {}) {
  XmlOpenClose<Reader> handler(reader);
  return scan_xml_events(xml, handler, options);
}

}  // namespace tessel
