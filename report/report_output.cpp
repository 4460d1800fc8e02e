#include "report/report_output.h"

#include "shell/error_sink.h"

namespace tally {

namespace {

// Padding is written from this block, as many times as needed, instead of
// formatting a field of spaces: the bytes are the same and nothing is
// allocated per tab.
constexpr std::string_view kSpaces =
    "                                                                "
    "                                                                ";

}  // namespace

bool ReportOutput::failed() {
  write_failed_ = true;
  report(1, "%s", kReportWriteError);
  return false;
}

bool ReportOutput::write(std::string_view text) {
  if (!file_.write_text(text)) return failed();
  column_ += static_cast<int64_t>(text.size());
  return true;
}

bool ReportOutput::tab_to(int16_t column) {
  if (column_ >= column) return true;
  int64_t pad = column - column_;
  while (pad > 0) {
    std::size_t n = pad < static_cast<int64_t>(kSpaces.size()) ? static_cast<std::size_t>(pad) : kSpaces.size();
    if (!file_.write_text(kSpaces.substr(0, n))) return failed();
    pad -= static_cast<int64_t>(n);
  }
  column_ = column;
  return true;
}

bool ReportOutput::new_lines(int16_t count) {
  column_ = 1;
  for (int16_t i = 0; i < count; ++i) {
    if (!file_.write_text("\n")) return failed();
  }
  return true;
}

}  // namespace tally
