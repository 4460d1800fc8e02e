#include "cli/terminal_progress.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "support/error_sink.h"

namespace tally::cli {

namespace {

// Shared with the signal handler, which may only read and write these.
volatile std::sig_atomic_t g_tasks_running = 0;
volatile std::sig_atomic_t g_interrupted = 0;

TerminalProgress g_terminal(stderr, false);

void on_interrupt(int signal_number) {
  // From now on a SIGINT ends the program: a second Ctrl+C is not ignored.
  ::signal(signal_number, SIG_DFL);
  if (g_tasks_running == 0) {
    ::raise(signal_number);
    return;
  }
  g_interrupted = 1;
}

}  // namespace

void TerminalProgress::start(std::string_view what, std::uint64_t /*total*/) {
  tasks_.emplace_back(what);
  g_tasks_running = static_cast<std::sig_atomic_t>(tasks_.size());
}

bool TerminalProgress::update(std::uint64_t done, std::uint64_t total) {
  if (g_interrupted != 0) return false;
  if (tasks_.empty() || !draw_) return true;
  const unsigned percent = static_cast<unsigned>(done * 100 / (total > 0 ? total : 1));
  // Carriage return and "erase to the end of the line": the line is
  // rewritten in place.
  std::fprintf(out_, "\r%s: %u%%\033[K", tasks_.back().c_str(), percent);
  std::fflush(out_);
  shown_ = true;
  return true;
}

void TerminalProgress::finish() {
  if (!tasks_.empty()) tasks_.pop_back();
  g_tasks_running = static_cast<std::sig_atomic_t>(tasks_.size());
  wipe();
}

void TerminalProgress::wipe() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

void install_terminal_progress(bool quiet) {
  g_terminal.set_draw(!quiet && ::isatty(STDERR_FILENO));
  set_progress_display(&g_terminal);
  // A SIGINT the caller chose to ignore (a background job of a script,
  // nohup) stays ignored.
  struct sigaction old {};
  if (::sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  // SA_RESTART: a read or write under way when the signal comes goes on,
  // rather than failing as if the file were at fault.
  struct sigaction action {};
  action.sa_handler = &on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

void print_message_over_progress(int code, std::string_view message) {
  g_terminal.wipe();
  print_message_to_stderr(code, message);
}

}  // namespace tally::cli
