// Where a running report writes: text, tabs to a column and line ends, with
// the column counter the tab statements depend on.
//
// ReportSink is the interface the report statements write through;
// ReportOutput, its only implementation, writes to a FileHandle open in text
// mode (each line end becomes CR LF on disk). The output borrows the handle,
// which must stay open while the output is used.
//
// Column rule: the column is the 1-based column at which the next character
// will be written. write() advances it by the length of the text, whatever
// characters the text holds (a line end inside a written text does not
// reset it); only new_lines() sets it back to 1.
#ifndef TALLY_REPORT_REPORT_OUTPUT_H_
#define TALLY_REPORT_REPORT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/file_handle.h"

namespace tally {

// The message of every failed write to the output, reported with code 1.
inline constexpr const char* kReportWriteError = "Problem writing to report output file";

class ReportSink {
 public:
  ReportSink() = default;
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;
  virtual ~ReportSink() = default;

  // Each answers true, or false after reporting kReportWriteError.
  virtual bool write(std::string_view text) = 0;
  virtual bool tab_to(int16_t column) = 0;
  virtual bool new_lines(int16_t count) = 0;
  // The 1-based column at which the next character goes.
  virtual int64_t column() const = 0;
};

class ReportOutput : public ReportSink {
 public:
  // Writes to `file`, which must be open for writing in text mode and
  // outlive the output. The column starts at 1.
  explicit ReportOutput(FileHandle& file);
  ~ReportOutput() override;

  // Writes the text unchanged; the column grows by its length.
  bool write(std::string_view text) override;
  // Writes spaces up to `column`; nothing when the column is already there
  // or past it. The column is then `column`.
  bool tab_to(int16_t column) override;
  // Sets the column to 1, then writes `count` line ends (none for a count
  // of 0 or less), stopping at the first write that fails.
  bool new_lines(int16_t count) override;

  // Hands everything written to the file and flushes its stream. False
  // when any write failed (reported once, here or where it happened). Text
  // written after the last finish() is lost with the output: the owner
  // calls it before closing the file.
  bool finish();

  // The column at which the next character goes. Wider than the 16-bit
  // column of a tab statement, so that a report that never writes a line end
  // (one that ends its lines with character codes) counts on instead of
  // wrapping round to a negative column that would pad with tens of
  // thousands of spaces.
  int64_t column() const override { return column_; }
  // Has a write failed (and been reported)?
  bool write_failed() const { return write_failed_; }

 private:
  // The text is collected here and handed to the file in large pieces: a
  // report writes a few bytes per statement, and one file write per
  // statement would cost more than the statement. A failed write is then
  // found at the statement whose text filled the buffer, as a stream's own
  // buffer would find it.
  static constexpr std::size_t kBufferBytes = 1 << 16;

  // Adds text, its line ends as the file's mode writes them.
  bool append(std::string_view text);
  // Adds bytes as they are to go into the file.
  bool append_bytes(std::string_view bytes);
  bool append_spaces(int64_t count);
  // Writes the buffer to the file's stream; false after a failed write
  // (reported).
  bool drain();
  // Reports kReportWriteError once; answers false.
  bool failed();

  FileHandle& file_;
  const bool text_mode_;            // Does a line end go to the file as CR LF?
  std::unique_ptr<char[]> buffer_;  // None when no memory: every text goes straight to the file.
  std::size_t capacity_;
  std::size_t used_ = 0;
  int64_t column_ = 1;
  bool write_failed_ = false;
};

}  // namespace tally

#endif  // TALLY_REPORT_REPORT_OUTPUT_H_
