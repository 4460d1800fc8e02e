// The pages of a report's output, as a printer gives them: for the preview
// and the printing of a report that has run.
//
// The output is a DOS text file (report/run_report.h): lines end in CR LF
// (a lone LF ends one too), and a Ctrl-Z ends the text. A page ends
//   - at a form feed (character code 12, what "A 12" writes): the text
//     after it starts the next page, even on the same line;
//   - after kReportPageLines lines, where the paper of a printer ends: the
//     next line starts the next page.
// Nothing after the last line end or form feed makes no further page; an
// output with no text is one empty page. Each line of a page is its bytes
// without the line end; the form feed is no part of any line. Bytes are
// the report's own (the table's code page): shown text is made from them
// by whoever shows it.
//
// The file is scanned once for where each page starts; a page's bytes are
// read when asked for, so a report of millions of lines costs eight bytes
// a page in memory.
#ifndef TALLY_REPORT_REPORT_PAGES_H_
#define TALLY_REPORT_REPORT_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/output_guard.h"

namespace tally {

// Lines on a printed page: 11 inches at six lines to the inch.
inline constexpr int kReportPageLines = 66;
// Columns on a printed page of a fixed-pitch font at ten to the inch (the
// width kReportMemoWidth fills).
inline constexpr int kReportPageColumns = 80;

// Finds the pages of `text` (all of it held): the offset in `text` at which
// each page starts, the first at 0, and in *end (when given) where the text
// ends (at a Ctrl-Z, or its size).
std::vector<std::uint64_t> find_report_pages(std::string_view text, int page_lines = kReportPageLines,
                                             std::uint64_t* end = nullptr);

// The lines of one page, given its bytes (from its start to the next
// page's start, or the text's end).
std::vector<std::string> report_page_lines(std::string_view page);

// A report's output file and its pages.
class ReportPages {
 public:
  ReportPages() = default;
  ReportPages(const ReportPages&) = delete;
  ReportPages& operator=(const ReportPages&) = delete;

  // Reads the file `path` for its pages. False when it cannot be read
  // ("Could not open file %s", "Problem reading file %s", code 1); the
  // object is then empty.
  bool open(const std::string& path, int page_lines = kReportPageLines);

  const std::string& path() const { return path_; }
  std::size_t count() const { return starts_.size(); }
  // Page k (0 <= k < count()) as its lines, read from the file. False when
  // it cannot be read (reported as open reports).
  bool page(std::size_t k, std::vector<std::string>& lines) const;

 private:
  std::string path_;
  std::vector<std::uint64_t> starts_;  // Offset of each page in the file.
  std::uint64_t end_ = 0;              // Where the text ends.
};

// "Save as" of a report shown: copies the output `from` to `to`, built
// beside `to` and put in its place once complete (an older file there is
// as it was on failure). `to` must pass `guard` (the files in use, purpose
// "save the report to"). False after reporting ("Could not open file %s",
// "Problem reading file %s", "Problem writing file %s").
bool save_report_copy(const std::string& from, const std::string& to, const OutputGuard& guard);

}  // namespace tally

#endif  // TALLY_REPORT_REPORT_PAGES_H_
