// "&All records", "Input selection &criterion" and "Criterion from &file".
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "report/run_report.h"
#include "shell/commands.h"
#include "support/error_sink.h"
#include "shell/file_chooser.h"
#include "shell/menu.h"
#include "support/file_handle.h"
#include "db/database.h"

namespace tally {
namespace {

// The criterion file's first line, line end included, into the work
// buffer; false when the file does not open (reported) or has no line.
bool read_criterion(CommandContext& c) {
  FileHandle file;
  if (!file.open(c.state.names.criterion, "r")) return false;
  // Room for one character beyond the limit and the line end: a longer
  // criterion is refused, not cut.
  if (!file.read_line(c.text, kCriterionLimit + 2)) return false;
  std::size_t length = c.text.size();
  if (length > 0 && c.text[length - 1] == '\n') --length;
  if (length <= kCriterionLimit) return true;
  c.text.clear();
  return report(1, kCriterionTooLong, kCriterionLimit);
}

// Writes the criterion as it was typed, without a line end. The file is
// opened with "w", which empties it, so the files in use are refused as its
// name (report_guard).
void save_criterion(CommandContext& c) {
  RememberedNames& names = c.state.names;
  OutputGuard guard = report_guard(c.db(), names.report);
  if (!guard.protect(names.report_output, "report output").allows(names.criterion, "save the selection criterion to"))
    return;
  FileHandle file;
  if (!file.open_beside(names.criterion, "w")) return;
  if (!file.write_text(c.text) || std::fflush(file.stream()) != 0)
    report(1, "Problem writing file %s", names.criterion.c_str());
  else
    file.put_in_place();
}

}  // namespace

void run_report_command(CommandContext& c, int id) {
  RememberedNames& names = c.state.names;
  c.text.clear();
  if (!file_chooser(c.ui, names.report, kReportPattern, "Select file containing report commands:")) return;
  if (id == kReportInputCriterion) {
    c.status.clear(c.ui);
    if (!c.ask_criterion("Enter expression to select records:")) return;
    c.status.minimise(c.ui);
  } else if (id == kReportCriterionFromFile) {
    if (!file_chooser(c.ui, names.criterion, kCriterionPattern, "Select file to read selection criterion from:"))
      return;
    if (!read_criterion(c)) return;
  }
  if (!file_chooser(c.ui, names.report_output, kReportOutputPattern, "Select file to write output to:", true,
                    proposed_name(c.db().table_name(), ".txt")))
    return;
  c.announce("Generating report...");
  const std::string_view criterion_file = id == kReportCriterionFromFile ? names.criterion : std::string_view();
  if (!run_report(c.db(), c.text, names.report_output, names.report, criterion_file)) return;
  c.status.write_line(c.ui, kOkLine);
  // Where the output went, in full: the chooser may have been given a
  // name relative to a working directory the user no longer has in mind.
  std::error_code error;
  const std::filesystem::path written = std::filesystem::absolute(names.report_output, error).lexically_normal();
  if (!error && std::filesystem::is_regular_file(written, error)) {
    c.status.write_line(c.ui, "Report written to " + written.string());
    c.state.report_written = written.string();
  }
  if (id == kReportInputCriterion &&
      file_chooser(c.ui, names.criterion, kCriterionPattern, "If desired select file to save selection criterion to:",
                   true, proposed_name(c.db().table_name(), ".sel")))
    save_criterion(c);
}

}  // namespace tally
