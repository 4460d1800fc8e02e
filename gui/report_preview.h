// The window that shows a report's output once the report has run: its
// pages as the report paginates them (report/report_pages.h) in a fixed
// pitch font, one page at a time, with "First", "Previous", "Next" and
// "Last" (their mnemonics Alt+F, Alt+P, Alt+N, Alt+L) and the page number; "Print"
// through the desktop's print dialog (which also prints to a PDF file),
// each report page on a sheet; "Save as" copies the output under another
// name, never over a file in use. "Close" or Escape ends it.
//
// Shown text is the page's bytes through the loaded table's code page,
// with printer codes (control characters) left out.
#ifndef TALLY_GUI_REPORT_PREVIEW_H_
#define TALLY_GUI_REPORT_PREVIEW_H_

#include <string>

#include "dbf/output_guard.h"

class wxWindow;

namespace tally::wx {

// The preview's title for an output file: "Report preview - NAME" (the
// file's name without its folder).
std::string report_preview_title(const std::string& path);

// Shows the output at `path` (a file) in the modal preview over `parent`;
// "Save as" refuses the files of `guard`. A file that cannot be read is
// reported, and nothing is shown.
void show_report_preview(wxWindow* parent, const std::string& path, const OutputGuard& guard);

}  // namespace tally::wx

#endif  // TALLY_GUI_REPORT_PREVIEW_H_
