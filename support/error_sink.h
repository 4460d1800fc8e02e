// The one object through which every message of the program reaches the user.
//
// A report records a numeric code as last_code, formats a printf-style
// message and hands it to the display handler (a message box in tallywin, a
// line on stderr in tally, a recorder in tests). A report ends nothing: the
// operation that made it fails and says so to its caller. Only in fatal
// mode, which a program switches on for a span where no caller could go on
// (tallywin's start-up), does the fatal hook run after the message.
// The sink never fails and never reports recursively.
#ifndef TALLY_SUPPORT_ERROR_SINK_H_
#define TALLY_SUPPORT_ERROR_SINK_H_

#include <cstdarg>
#include <string>
#include <string_view>

namespace tally {

// The codes a report records (last_code). kOutOfMemory is the C library's
// ENOMEM, so report_code(kOutOfMemory) shows its text.
enum ErrorCode : int {
  kNoError = 0,       // an outcome that is no error
  kFailed = 1,        // an ordinary failure
  kMissing = 2,       // a missing or unreadable name, file or token
  kTextLeftOver = 3,  // an expression with text left over
  kOutOfMemory = 12,
  kEmptyList = 60,
};

// Shows one formatted message; `code` is the report's code.
using DisplayHandler = void (*)(int code, std::string_view message);
// Ends the program after a report in fatal mode; must not return.
using FatalHook = void (*)();

class ErrorSink {
 public:
  // The built-in display's buffer: longer messages are cut to this many
  // characters before they are shown.
  static constexpr std::size_t kBuiltinDisplayLimit = 1999;

  ErrorSink() = default;
  ErrorSink(const ErrorSink&) = delete;
  ErrorSink& operator=(const ErrorSink&) = delete;

  // Records `code`, formats the message and shows it; returns 0 so that a
  // reporting operation can `return sink.report(...)` as its failure result.
  // A null format shows strerror(code) followed by a line end.
  int report(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int vreport(int code, const char* format, va_list args);
  // report(code, nullptr): the C library's text for the code as an errno
  // value (kOutOfMemory: "Cannot allocate memory").
  int report_code(ErrorCode code);

  int last_code() const { return last_code_; }
  void clear_last_code() { last_code_ = 0; }
  // How many reports with a code other than kNoError the sink has taken.
  // An operation that must stop on any failure reported while it runs
  // (some evaluations report and still give a value: a lookup whose file
  // does not open) notes the count first and compares it after: a value
  // it holds, never cleared, so messages from before and other callers'
  // codes are left alone.
  unsigned long failure_count() const { return failure_count_; }

  bool fatal() const { return fatal_; }
  void set_fatal(bool on) { fatal_ = on; }
  // nullptr restores the built-in display (stderr under the caption "Error").
  void set_display_handler(DisplayHandler handler) { handler_ = handler; }
  DisplayHandler display_handler() const { return handler_; }
  // nullptr restores the built-in fatal exit.
  void set_fatal_hook(FatalHook hook) { fatal_hook_ = hook; }

 private:
  bool fatal_ = false;  // Does every report end the program?
  short last_code_ = 0;
  unsigned long failure_count_ = 0;
  DisplayHandler handler_ = nullptr;
  FatalHook fatal_hook_ = nullptr;
};

// The global sink. Its members are constants until the first report, so it
// is initialised before any code runs (no static constructor, no guard):
// reports made during the static construction of other objects find it.
inline ErrorSink& error_sink() {
  static constinit ErrorSink sink;
  return sink;
}

// Shorthands for the global sink.
int report(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline int report_code(ErrorCode code) { return error_sink().report_code(code); }
inline int last_code() { return error_sink().last_code(); }
inline void clear_last_code() { error_sink().clear_last_code(); }
inline unsigned long failure_count() { return error_sink().failure_count(); }

// While one lives on a thread, every report made on that thread (through
// any sink) is counted here and otherwise dropped: nothing reaches the sink's
// state or its display. For work on a helper thread whose caller, seeing a
// report was dropped, does that work again on its own thread, where the
// report is made as usual.
class HeldReports {
 public:
  HeldReports();
  ~HeldReports();
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
  // How many reports were dropped since this one began.
  unsigned long dropped() const { return dropped_; }

 private:
  friend class ErrorSink;
  HeldReports* outer_;
  unsigned long dropped_ = 0;
};

// Whether a failure (a report with a code other than 0) was reported since
// the watch was made. For an operation that must stop on a failure that an
// operation below it reported but went on from, giving a value all the same
// (a lookup whose file cannot be opened yields 0): the operation makes a
// watch when it starts and answers failure when the watch says so, and its
// caller gets that status. Unlike last_code, no earlier report counts.
class FailureWatch {
 public:
  FailureWatch() : start_(error_sink().failure_count()) {}
  bool failed() const { return error_sink().failure_count() != start_; }

 private:
  unsigned long start_;
};

// Formats like vsnprintf into a string of any length, in the C locale's
// number format (the program never changes LC_NUMERIC from "C").
std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one message to stderr: the text, then a line end unless the text
// already ends with one. The display handler of the command-line program.
void print_message_to_stderr(int code, std::string_view message);

}  // namespace tally

#endif  // TALLY_SUPPORT_ERROR_SINK_H_
