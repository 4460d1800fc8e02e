// tally's progress line: while a long task runs (ProgressTask), stderr
// shows "Rebuilding indices: 42%" on a line of its own, rewritten in place
// and wiped when the task ends, so that status lines and messages read as
// they would without it. Drawn only when stderr is a terminal and --quiet
// was not given: a pipe or a log file never gets one.
//
// It is also how Ctrl+C reaches a job: the first SIGINT while a task runs
// is a cancel (the task's next update answers false, and so does every
// later one of the run), so the job stops as a failure would and leaves
// its files as they were; a second SIGINT, or one while no task runs, ends
// the program as usual.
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
  // Writes to `out` (stderr in the program) when `draw`.
  TerminalProgress(std::FILE* out, bool draw) : out_(out), draw_(draw) {}

  void start(std::string_view what, std::uint64_t total) override;
  bool update(std::uint64_t done, std::uint64_t total) override;
  void finish() override;

  void set_draw(bool draw) { draw_ = draw; }
  // Takes the progress line off the screen (the next update draws it
  // again), so that a message reads on a line of its own.
  void wipe();

 private:

  std::FILE* out_;
  bool draw_;
  std::vector<std::string> tasks_;  // Names of the running tasks, innermost last.
  bool shown_ = false;              // Is a progress line on the screen?
};

// Installs a TerminalProgress on stderr, drawing when stderr is a terminal
// and `quiet` is false, and the SIGINT handler that cancels a running task.
void install_terminal_progress(bool quiet);

// tally's display handler for the error sink: the message on stderr as
// print_message_to_stderr writes it, after wiping any progress line.
void print_message_over_progress(int code, std::string_view message);

}  // namespace tally::cli

#endif  // TALLY_CLI_TERMINAL_PROGRESS_H_
