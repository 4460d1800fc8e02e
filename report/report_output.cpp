/*
 * Gathers a report's text in memory and passes it to a FileHandle's stream in large blocks,
 * keeping the print column as it goes. Text from write() goes through append(), which turns line
 * ends into CR LF for text-mode files; tabs and new lines hand finished bytes straight to
 * append_bytes(). drain() empties the buffer when the next piece does not fit, and finish() does
 * so at the end.
 */
#include "report/report_output.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <new>

#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

// capacity_ is computed from buffer_, so it must stay declared after buffer_ in the class.
ReportOutput::ReportOutput(FileHandle& file)
    : file_(file),
      text_mode_(file.text_mode()),
      buffer_(try_make_array<char>(kBufferBytes)),
      capacity_(buffer_ != nullptr ? kBufferBytes : 0) {}

ReportOutput::~ReportOutput() = default;

bool ReportOutput::failed() {
  if (!write_failed_) report(1, "%s", kReportWriteError);
  write_failed_ = true;
  return false;
}

bool ReportOutput::drain() {
  std::size_t pending = used_;
  // Reset before the write, so bytes of a failed write are dropped and not sent again.
  used_ = 0;
  if (pending == 0) return true;
  std::FILE* stream = file_.stream();
  return (stream != nullptr && std::fwrite(buffer_.get(), 1, pending, stream) == pending) || failed();
}

bool ReportOutput::append_bytes(std::string_view bytes) {
  if (bytes.size() > capacity_ - used_) {
    if (!drain()) return false;
    // The drain above keeps the order: earlier bytes reach the stream before this oversized piece.
    // With a capacity of 0 every non-empty piece goes this way.
    if (bytes.size() > capacity_) {
      std::FILE* stream = file_.stream();
      return (stream != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) || failed();
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return true;
}

bool ReportOutput::append(std::string_view text) {
  if (!text_mode_) return append_bytes(text);
  // With 536 bytes free, a text of up to 268 characters takes this path, since it can at most
  // double.
  if (text.size() <= (capacity_ - used_) / 2) {
    // Room even if every character were a line end: copy in one pass.
    char* out = buffer_.get() + used_;
    for (char c : text) {
      if (c == '\n') *out++ = '\r';
      *out++ = c;
    }
    used_ = static_cast<std::size_t>(out - buffer_.get());
    return true;
  }
  // The text-mode rule of FileHandle::write_text, applied while copying so
  // that the buffer holds the bytes of the file: each '\n' becomes CR LF.
  while (!text.empty()) {
    const void* nl = std::memchr(text.data(), '\n', text.size());
    std::size_t run = nl != nullptr ? static_cast<const char*>(nl) - text.data() : text.size();
    if (run > 0 && !append_bytes(text.substr(0, run))) return false;
    if (nl == nullptr) break;
    if (!append_bytes("\r\n")) return false;
    text.remove_prefix(run + 1);
  }
  return true;
}

bool ReportOutput::append_spaces(int64_t count) {
  static constexpr std::string_view kSpaces =
      "                                                                "
      "                                                                ";
  while (count > 0) {
    std::size_t n = count < static_cast<int64_t>(kSpaces.size()) ? static_cast<std::size_t>(count) : kSpaces.size();
    if (!append_bytes(kSpaces.substr(0, n))) return false;
    count -= static_cast<int64_t>(n);
  }
  return true;
}

bool ReportOutput::write(std::string_view text) {
  // No NUL byte reaches a report (the fill some writers leave in a field
  // a report prints): it is a blank there.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), '\0', ' ');
    if (!append(copy)) return false;
    column_ += static_cast<int64_t>(text.size());
    return true;
  }
  if (!append(text)) return false;
  // Counts the characters given, not the bytes stored: "ab\n" adds 3 although a text-mode file
  // receives 4.
  column_ += static_cast<int64_t>(text.size());
  return true;
}

bool ReportOutput::tab_to(int16_t column) {
  if (column_ >= column) return true;
  // From column 4 to column 10 this writes 6 spaces.
  if (!append_spaces(column - column_)) return false;
  column_ = column;
  return true;
}

bool ReportOutput::new_lines(int16_t count) {
  column_ = 1;
  const std::string_view line_end = text_mode_ ? "\r\n" : "\n";
  for (int16_t i = 0; i < count; ++i) {
    if (!append_bytes(line_end)) return false;
  }
  return true;
}

bool ReportOutput::finish() {
  if (!drain()) return false;
  std::FILE* stream = file_.stream();
  if (stream == nullptr || std::fflush(stream) != 0 || std::ferror(stream) != 0) return failed();
  // drain() succeeds on an empty buffer even after an earlier failure, so the flag has the last
  // word.
  return !write_failed_;
}

}  // namespace tally
