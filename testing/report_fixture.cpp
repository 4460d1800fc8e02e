/*
 * Stores a report text as a file, clears the last code, runs run_report over it and hands back the
 * bytes that came out, read either from an output file or from a pipe.
 */
#include "testing/report_fixture.h"

#include <unistd.h>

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
  // Without this, a run that writes nothing would answer the bytes of an earlier run in the same
  // folder.
  std::filesystem::remove(output_path);
  // As the command frame does before every command.
  clear_last_code();
  ok = run_report(db, criterion, output_path, report_path);
  return read_file(output_path);
}

std::string run_text_through_pipe(const TempDir& dir, Database& db, const std::string& text, bool& ok,
                                  const std::string& criterion) {
  std::string report_path = dir.file("report.rep");
  write_file(report_path, text);
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  clear_last_code();
  ok = run_report(db, criterion, "/dev/fd/" + std::to_string(fds[1]), report_path);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // The pipe reports its end only once its write end is closed, so that comes before this loop.
  // Reading starts after run_report has returned, so the output has to fit the pipe's buffer.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return out;
}

}  // namespace tally::testing
