#pragma once
// The workbook's text, written as its sheets are read and counted into the
// request's budget as it grows: sheets apart by a blank line, the lines of a
// sheet by a line end.
//
//   BookText text(budget);
//   text.start_sheet("# Sheet1");
//   read_sheet_rows(xml, inputs, stop_units, text);   // rows go in as they are read
//   if (text.stopped()) ...                            // no later sheet can matter
//
// Two stops. At the byte bound of the budget the text ends (a row is cut
// there); only a file built to repeat one piece of text gets that far. Once
// the text holds more than the answer keeps (`stop_units`), later text cannot
// reach the answer, but whether any sheet holds text (cell data or drawing
// text) still decides the note put in front of it: until such text has been
// seen, later text is still made and counted against the byte bound, only
// not kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/common/read_budget.hpp"
#include "extract/xlsx/sheet.hpp"

namespace tessel::xlsx {

class BookText final : public RowSink {
 public:
  explicit BookText(ReadBudget& budget) : budget_(budget) {}
  BookText(const BookText&) = delete;
  BookText& operator=(const BookText&) = delete;

  // A sheet's heading line; the sheet's rows follow it.
  void start_sheet(std::string_view heading);
  // A line after the rows of the sheet.
  void add_line(std::string_view line);
  // A line of the sheet's own text after its rows (the text of its
  // drawing's shapes): the sheet has text, as a cell with data gives it.
  void add_text_line(std::string_view line);

  uint64_t room() const override;
  void add_row(std::string_view line, bool sheet_has_data) override;
  // Nothing read from now on can change the answer.
  bool stopped() const override;
  void drop_rows() override;

  // The text, led by `banner` and a blank line when the banner is not empty.
  std::string take(std::string_view banner) &&;

 private:
  // What drop_rows goes back to: the text right after the sheet's heading.
  struct Mark {
    size_t size = 0;
    ReadBudget::Counted counted;
    bool full = false;
  };

  void append(std::string_view head, std::string_view tail);
  Mark mark() const;

  // The budget counts this text alone, kept or not: its units tell when the
  // text is past the answer's cut (budget_.past_stop()), from where on text
  // is counted but not kept.
  ReadBudget& budget_;
  std::string text_;
  bool full_ = false;  // at the byte bound
  bool book_data_ = false;   // an earlier sheet had cell data or drawing text
  bool sheet_data_ = false;  // this sheet has (cell data or drawing text)
  bool any_sheet_ = false;
  Mark rows_start_;
};

}  // namespace tessel::xlsx
