// tally's progress line: while a long task runs (ProgressTask), stderr
// shows "Rebuilding indices: 42%" on a line of its own, rewritten in place
// and wiped when the task ends, so that status lines and messages read as
// they would without it. Installed only when stderr is a terminal and
// --quiet was not given: a pipe or a log file never gets one.
#ifndef TALLY_CLI_TERMINAL_PROGRESS_H_
#define TALLY_CLI_TERMINAL_PROGRESS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/progress.h"

namespace tally::cli {

class TerminalProgress : public ProgressDisplay {
 public:
  // Writes to `out` (stderr in the program).
  explicit TerminalProgress(std::FILE* out) : out_(out) {}

  void start(std::string_view what, std::uint64_t total) override;
  bool update(std::uint64_t done, std::uint64_t total) override;
  void finish() override;

 private:
  void wipe();

  std::FILE* out_;
  std::vector<std::string> tasks_;  // Names of the running tasks, innermost last.
  bool shown_ = false;              // Is a progress line on the screen?
};

// Installs a TerminalProgress on stderr when stderr is a terminal and
// `quiet` is false; otherwise none.
void install_terminal_progress(bool quiet);

}  // namespace tally::cli

#endif  // TALLY_CLI_TERMINAL_PROGRESS_H_
