#include "testing/report_fixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "report/run_report.h"
#include "support/error_sink.h"

namespace tally::testing {

std::string run_text(const TempDir& dir, Database& db, const std::string& text, bool& ok,
                     const std::string& criterion) {
  std::string report_path = dir.file("report.rep");
  std::string output_path = dir.file("out.txt");
  write_file(report_path, text);
  std::filesystem::remove(output_path);
  // As the command frame does before every command.
  clear_last_code();
  ok = run_report(db, criterion, output_path, report_path);
  return read_file(output_path);
}

}  // namespace tally::testing
