/*
 * Formats reports and passes them on to the user. The report functions all end in
 * ErrorSink::vreport, which first looks for a HeldReports on the thread, then records the code,
 * formats the text, shows it through the handler or the built-in display, and in fatal mode ends
 * the program.
 */
#include "support/error_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tally {


std::string vformat(const char* format, va_list args) {
  char small[256];
  va_list copy;
  // A va_list can be walked only once, so each of the two possible passes works on its own copy.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminating null: 255 characters still fit in small, 256 need the second
  // pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n), '\0');
  va_copy(copy, args);
  std::vsnprintf(out.data(), out.size() + 1, format, copy);
  va_end(copy);
  return out;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

void print_message_to_stderr(int /*code*/, std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

namespace {

void builtin_display(std::string_view message) {
  if (message.size() > ErrorSink::kBuiltinDisplayLimit)
    message = message.substr(0, ErrorSink::kBuiltinDisplayLimit);
  std::fputs("Error: ", stderr);
  print_message_to_stderr(1, message);
}

[[noreturn]] void builtin_fatal_exit() {
  std::fputs("Fatal error: exiting\n", stderr);
  std::exit(1);
}

}  // namespace

namespace {
thread_local HeldReports* g_held_reports = nullptr;
}  // namespace

// Holders form a stack per thread: the innermost counts, and its end puts the outer one back. They
// must end in reverse order, on the thread that made them.
HeldReports::HeldReports() : outer_(g_held_reports) { g_held_reports = this; }
HeldReports::~HeldReports() { g_held_reports = outer_; }

int ErrorSink::vreport(int code, const char* format, va_list args) {
  // Checked before anything else, so a held report changes neither last_code_ nor failure_count_.
  if (g_held_reports != nullptr) {
    ++g_held_reports->dropped_;
    return 0;
  }
  // Comes back here once with a real format, so the code is recorded and counted a single time.
  if (format == nullptr) return report(code, "%s\n", std::strerror(code));
  last_code_ = static_cast<short>(code);
  if (code != kNoError) ++failure_count_;
  std::string message = vformat(format, args);
  if (handler_ != nullptr)
    handler_(code, message);
  else
    builtin_display(message);
  if (fatal_) {
    if (fatal_hook_ != nullptr) fatal_hook_();
    // Also ends the program when a hook is set but returns.
    builtin_fatal_exit();
  }
  return 0;
}

int ErrorSink::report(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vreport(code, format, args);
  va_end(args);
  return result;
}

static_assert(kOutOfMemory == ENOMEM);

int ErrorSink::report_code(ErrorCode code) { return report(code, nullptr); }

int report(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = error_sink().vreport(code, format, args);
  va_end(args);
  return result;
}

}  // namespace tally
