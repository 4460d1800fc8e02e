#include "cli/terminal_progress.h"

#include <unistd.h>

namespace tally::cli {

void TerminalProgress::start(std::string_view what, std::uint64_t total) { tasks_.emplace_back(what); }

bool TerminalProgress::update(std::uint64_t done, std::uint64_t total) {
  if (tasks_.empty()) return true;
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
  wipe();
}

void TerminalProgress::wipe() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

void install_terminal_progress(bool quiet) {
  static TerminalProgress terminal(stderr);
  set_progress_display(!quiet && ::isatty(STDERR_FILENO) ? &terminal : nullptr);
}

}  // namespace tally::cli
