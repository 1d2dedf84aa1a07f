// Number formats: which format codes show dates, clock times or elapsed
// times, the built-in ids, the style map of a workbook, and the rendering of
// a serial number under such a format.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "ascii.hpp"
#include "utf8.hpp"
#include "extract/xlsx/cells.hpp"
#include "extract/xlsx/tree.hpp"

namespace tessel::xlsx {
namespace {

// The first section of a format code with quoted text, escaped characters,
// fill and padding characters removed, ASCII letters lowered.
std::string strip_first_section(std::string_view code) {
  // For example `"Day" d\h;@` leaves " d": the quoted word, the escaped h and the second section
  // are gone, so none of their letters can pass for a date or time code.
  std::string kept;
  bool quoted = false;
  size_t i = 0;
  const auto skip_char = [&] {
    // A backslash, fill or padding mark at the very end of the code has nothing after it to skip.
    if (i < code.size()) i += decode_utf8_step(code, i).length;
  };
  while (i < code.size()) {
    const char c = code[i];
    // Steps go by whole UTF-8 characters, so a multi-byte character after an escape is dropped in
    // one piece and never leaves stray bytes behind.
    const size_t n = decode_utf8_step(code, i).length;
    if (quoted) {
      i += n;
      // Inside quotes a backslash still takes the next character with it, so an escaped quote does
      // not end the quoted text.
      if (c == '\\') skip_char();
      if (c == '"') quoted = false;
      continue;
    }
    // This is reached outside quotes, and an escaped semicolon was already consumed with its
    // backslash, so a semicolon seen here does end the section.
    if (c == ';') break;
    i += n;
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '*' || c == '_') {
      skip_char();
    } else {
      kept.append(code.substr(i - n, n));
    }
  }
  for (char& c : kept) c = ascii_lower(c);
  return kept;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool contains_any(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

std::string remove_all(std::string text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) text.erase(at, word.size());
  return text;
}

struct Brackets {
  std::string text;  // elapsed units kept without brackets, other sections dropped
  bool elapsed = false;
  bool minutes = false;  // some [m] section
  ElapsedUnit unit = ElapsedUnit::None;
};

bool is_elapsed_unit(std::string_view content) {
  if (content.empty() || !contains("hms", content.substr(0, 1))) return false;
  // One letter repeated counts, as in "h" or "mm"; a mixed content such as "hm" is not an elapsed
  // unit.
  return std::all_of(content.begin(), content.end(), [&](char c) { return c == content.front(); });
}

ElapsedUnit unit_of(char c) {
  if (c == 'h') return ElapsedUnit::Hours;
  if (c == 'm') return ElapsedUnit::Minutes;
  return ElapsedUnit::Seconds;
}

Brackets resolve_brackets(std::string_view text) {
  Brackets out;
  out.text.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t close = text[i] == '[' ? text.find(']', i + 1) : std::string_view::npos;
    // A "[" that is never closed is kept as an ordinary character and the scan goes on right after
    // it.
    if (close == std::string_view::npos) {
      out.text += text[i];
      continue;
    }
    const std::string_view content = text.substr(i + 1, close - i - 1);
    if (is_elapsed_unit(content)) {
      out.text += content;
      // The first elapsed section sets the unit: "[h]:[mm]" counts hours, and its second section
      // merely records that minutes are shown.
      if (!out.elapsed) out.unit = unit_of(content.front());
      out.elapsed = true;
      if (content.front() == 'm') out.minutes = true;
    }
    // Any other section vanishes whole, so the d of "[Red]" is not taken for a day.
    i = close;
  }
  return out;
}

bool format_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where the letter that "follows" position `pos` stands: white space, at
// most one separator, white space.
size_t skip_to_follower(std::string_view text, size_t pos) {
  while (pos < text.size() && format_space(text[pos])) ++pos;
  if (pos < text.size() && contains("-./:", text.substr(pos, 1))) ++pos;
  while (pos < text.size() && format_space(text[pos])) ++pos;
  return pos;
}

// Each character is tested by itself, so in "hh:mm" the second h makes the match. The length of
// the run that follows is not looked at here, unlike in has_month_m.
bool some_followed_by(std::string_view text, char first, char then) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != first) continue;
    const size_t next = skip_to_follower(text, i + 1);
    if (next < text.size() && text[next] == then) return true;
  }
  return false;
}

size_t run_end(std::string_view text, size_t pos, char c) {
  while (pos < text.size() && text[pos] == c) ++pos;
  return pos;
}

// True when some "m" is not part of an hours-minutes or minutes-seconds
// pair, so that it stands for a month.
bool has_month_m(std::string_view text) {
  // One flag per byte of the text, set where an m has been explained as minutes. An m left unset
  // at the end is a month.
  std::vector<bool> minute(text.size(), false);
  const auto mark = [&](size_t from, size_t to) { std::fill(minute.begin() + from, minute.begin() + to, true); };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t end = run_end(text, i, c);
    const size_t next = skip_to_follower(text, end);
    if (c == 'h' && next < text.size() && text[next] == 'm') {
      const size_t m_end = run_end(text, next, 'm');
      // Up to two m's after an hour are minutes; a longer run, as in "h mmm", stays unmarked and
      // so counts as a month. The same limit holds for the run before seconds.
      if (m_end - next <= 2) mark(i, m_end);
    }
    if (c == 'm' && end - i <= 2 && next < text.size() && text[next] == 's') mark(i, run_end(text, next, 's'));
    // The scan moves by whole runs, so the lengths tested above are those of complete runs.
    i = end;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 'm' && !minute[i]) return true;
  }
  return false;
}

}  // namespace

std::optional<DateTimeFormat> classify_format_code(std::string_view code) {
  const std::string lowered = strip_first_section(code);
  // Brackets are still in the text here, so "[Red]General" has a d and passes this test. It still
  // ends as absent further down, because "general" itself holds none of the letters looked for.
  if (contains(lowered, "general") && !contains_any(remove_all(lowered, "general"), "dhsy")) return std::nullopt;

  const Brackets brackets = resolve_brackets(lowered);
  const bool twelve_hour = contains(brackets.text, "am/pm") || contains(brackets.text, "a/p");
  // The markers must go before the letter tests, or the m of "am/pm" would be read as a month or
  // as minutes. Their presence is kept in twelve_hour, which counts as a time on its own.
  const std::string text = remove_all(remove_all(brackets.text, "am/pm"), "a/p");

  const bool date_letters = contains_any(text, "yd");
  const bool time_letters = contains_any(text, "hs") || twelve_hour;
  const bool has_m = contains(text, "m");
  if (!date_letters && !time_letters && !has_m) return std::nullopt;

  bool minutes = false;
  // An m means minutes when it was bracketed, follows an hour or precedes seconds; otherwise it
  // means a month.
  if (has_m) minutes = brackets.minutes || some_followed_by(text, 'h', 'm') || some_followed_by(text, 'm', 's');

  bool has_date = date_letters || (has_m && !minutes);
  // A code can hold both kinds of m: in "m h:mm" the first has no hour before it, so the code also
  // has a date, while "h:mm" has none. A bracketed m is left out of this check, since the lone m
  // that "[m]" leaves behind would look like a month.
  if (minutes && !date_letters && !brackets.minutes && has_m) has_date = has_month_m(text);

  DateTimeFormat format;
  format.has_time = minutes || time_letters;
  if (!format.has_time) {
    if (!has_date && !brackets.elapsed) return std::nullopt;
    format.has_time = brackets.elapsed;
  }
  format.has_date = has_date;
  format.has_seconds = contains(text, "s");
  // A date takes precedence: "d [h]:mm" is rendered as a date with a clock time, not as a running
  // total.
  format.elapsed = brackets.elapsed && !has_date;
  format.elapsed_unit = format.elapsed ? brackets.unit : ElapsedUnit::None;
  if (format.elapsed && format.elapsed_unit == ElapsedUnit::Hours) {
    // "[h]" shows the hours alone and "[h]:mm" adds the minutes; append_elapsed stops after the
    // hours in the first case.
    format.elapsed_minutes = minutes ? ElapsedMinutes::Yes : ElapsedMinutes::No;
  }
  return format;
}

// An id outside these groups, 0 included, is absent, meaning a number that is not shown as a date
// or time.
std::optional<DateTimeFormat> builtin_format(int64_t id) {
  const auto in = [id](int64_t low, int64_t high) { return id >= low && id <= high; };
  DateTimeFormat format;
  if (in(14, 17) || in(27, 31) || in(34, 36) || in(50, 58)) {
    format.has_date = true;
    return format;
  }
  if (id == 18 || id == 20 || id == 32 || id == 22) {
    format.has_time = true;
    format.has_date = id == 22;
    return format;
  }
  if (id == 19 || id == 21 || id == 33 || id == 45 || id == 47) {
    format.has_time = true;
    format.has_seconds = true;
    return format;
  }
  if (id == 46) {
    format.has_time = true;
    format.has_seconds = true;
    format.elapsed = true;
    format.elapsed_unit = ElapsedUnit::Hours;
    return format;
  }
  return std::nullopt;
}

StyleMap build_style_map(std::string_view styles_xml) {
  StyleMap map;
  const auto doc = parse_xml_tree(styles_xml, /*strict=*/false);
  if (!doc) return map;
  const XmlElement* sheet = first_root_local(doc.value(), "styleSheet");
  if (!sheet) return map;

  // An entry may hold an absent format. That is kept apart from having no entry, so a custom code
  // that shows no date still overrides the built-in meaning of the same id.
  std::unordered_map<int64_t, std::optional<DateTimeFormat>> custom;
  if (const XmlElement* formats = sheet->first_child_local("numFmts")) {
    for_each_child_named(*formats, "numFmt", [&](const XmlElement& fmt) {
      const std::optional<int64_t> id = parse_signed_decimal(trimmed_attr(fmt, "numFmtId"));
      // A missing code is read as empty and classifies as absent. When an id is repeated, the last
      // definition stands.
      if (id) custom[*id] = classify_format_code(fmt.attr("formatCode").value_or(""));
    });
  }
  if (const XmlElement* xfs = sheet->first_child_local("cellXfs")) {
    for_each_child_named(*xfs, "xf", [&](const XmlElement& xf) {
      // A missing or unreadable id becomes 0, which still yields an entry, so the formats after it
      // keep their positions.
      const int64_t id = parse_signed_decimal(trimmed_attr(xf, "numFmtId")).value_or(0);
      const auto found = custom.find(id);
      // One entry is added per xf in document order, because a cell names its style by position in
      // this list. The custom formats must be complete before this loop looks them up.
      map.formats_.push_back(found != custom.end() ? found->second : builtin_format(id));
    });
  }
  return map;
}

namespace {

// Appends the decimal of `value` with leading zeros to at least `width` digits.
void append_padded(std::string& out, uint64_t value, size_t width) {
  // The largest 64-bit value has 20 digits, so the buffer cannot overflow. Digits are stored
  // lowest first and written back in reverse.
  char digits[24];
  size_t n = 0;
  // The body runs at least once, so zero gives "0" even with a width of 1.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

// HH:MM or HH:MM:SS of a second count within one day.
void append_clock(std::string& out, uint64_t secs, bool seconds) {
  append_padded(out, secs / 3600, 2);
  out += ':';
  append_padded(out, secs % 3600 / 60, 2);
  if (seconds) {
    out += ':';
    append_padded(out, secs % 60, 2);
  }
}

// Whole seconds of a non-negative day count, or absent past what 64 bits hold.
std::optional<uint64_t> whole_seconds(double days) {
  const double secs = std::round(days * 86400.0);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // upper bound is below 2^63, which keeps the cast defined.
  if (!(secs >= 0.0 && secs < 9.0e18)) return std::nullopt;
  return static_cast<uint64_t>(secs);
}

bool append_elapsed(std::string& out, double serial, const DateTimeFormat& format) {
  // Rounding to whole seconds comes before any division, so the parts agree with each other.
  // Serial 1.5 is 129600 seconds: "36:00" in hours and minutes, "2160" in minutes.
  const std::optional<uint64_t> secs = whole_seconds(serial);
  if (!secs) return false;
  switch (format.elapsed_unit) {
    case ElapsedUnit::Minutes:
      append_padded(out, *secs / 60, 1);
      break;
    case ElapsedUnit::Seconds:
      append_padded(out, *secs, 1);
      // The total already contains the seconds, so nothing may follow it.
      return true;
    case ElapsedUnit::Hours:
      append_padded(out, *secs / 3600, 1);
      if (format.elapsed_minutes == ElapsedMinutes::No) return true;
      out += ':';
      append_padded(out, *secs % 3600 / 60, 2);
      break;
    case ElapsedUnit::None:
      return false;
  }
  if (format.has_seconds) {
    out += ':';
    append_padded(out, *secs % 60, 2);
  }
  return true;
}

// Appends year, month and day of a day count since 1970-01-01 (proleptic
// Gregorian).
void append_civil_date(std::string& out, int64_t days) {
  // The shift makes day 0 fall on 0000-03-01. Years then begin in March and the leap day comes
  // last, which keeps the month arithmetic regular.
  const int64_t z = days + 719468;
  // Eras are blocks of 400 years, or 146097 days; the adjustment rounds a negative count down
  // instead of toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For day 0 of 1970, doy is 306, so mp is 10, the day is 1 and the
  // month is 10 - 9 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1: 369 + 4 * 400 +
  // 1 = 1970.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // The cast needs a year that is not negative, which holds for the ranges append_serial_date lets
  // through.
  append_padded(out, static_cast<uint64_t>(year), 4);
  out += '-';
  append_padded(out, static_cast<uint64_t>(month), 2);
  out += '-';
  append_padded(out, static_cast<uint64_t>(day), 2);
}

// Appends the date of a whole serial day; false when the serial has none.
bool append_serial_date(std::string& out, double day, bool date1904) {
  if (date1904) {
    // Day 0 is valid here and gives 1904-01-01, whereas the 1900 system starts at 1. Both upper
    // bounds end at 9999-12-31, so the year fits four digits.
    if (day < 0 || day > 2957003) return false;
    append_civil_date(out, static_cast<int64_t>(day) - 24107);
    return true;
  }
  if (day < 1 || day >= 2958466) return false;
  const int64_t serial = static_cast<int64_t>(day);
  // The 1900 system counts a 29 February 1900 that never was.
  if (serial == 60) {
    out += "1900-02-29";
    return true;
  }
  // Serials below 60 come before the extra day and need one more: 59 gives 1900-02-28 and 61 gives
  // 1900-03-01.
  append_civil_date(out, serial - 25569 + (serial < 60 ? 1 : 0));
  return true;
}

}  // namespace

bool append_rendered_serial(std::string& out, double serial, const DateTimeFormat& format, bool date1904) {
  // The comparison with zero alone would let NaN through, so finiteness is tested first.
  if (!std::isfinite(serial) || serial < 0) return false;
  const size_t start = out.size();
  if (format.elapsed) {
    if (append_elapsed(out, serial, format)) return true;
    // A failure leaves `out` as it was on entry, so a caller can append something else instead.
    out.resize(start);
    return false;
  }
  if (!format.has_date && !format.has_time) return false;

  double day = std::floor(serial);
  uint64_t secs = 0;
  if (format.has_time) {
    const double rounded = std::round((serial - day) * 86400.0);
    // A fraction just short of midnight can round up to a full day. Serial 2.999999 gives 86400
    // seconds and becomes day 3 at 00:00, not 24:00. Without a time part the day is simply the
    // floor.
    if (rounded >= 86400.0) {
      day += 1;
    } else {
      secs = static_cast<uint64_t>(rounded);
    }
  }
  if (format.has_date) {
    // This must run after the carry above, which can also push the last valid day out of range.
    // Nothing has been appended yet when it fails.
    if (!append_serial_date(out, day, date1904)) return false;
    if (format.has_time) out += ' ';
  }
  if (format.has_time) append_clock(out, secs, format.has_seconds);
  return true;
}

std::optional<std::string> render_serial(double serial, const DateTimeFormat& format, bool date1904) {
  std::string out;
  if (!append_rendered_serial(out, serial, format, date1904)) return std::nullopt;
  return out;
}

}  // namespace tessel::xlsx
