// The progress of long operations in tallywin (support/progress.h): a
// progress dialog over the main window with the share done, shown once a
// task has run for kShowAfter, so that the many short tasks of a small
// table never flash a dialog. Nested tasks (a rebuild, then the building
// of each index inside it) share the one dialog, which names the innermost
// and shows that phase's own share; the elapsed time counts from the start
// of the job (the command), whatever phase or task runs. The dialog goes
// when the outermost task ends; a later task of the same job that was
// already shown comes back at once.
//
// "Cancel" (or Escape) asks the job to stop: from then on every update of
// the job answers false, so the job stops as a failure would and leaves
// its files as they were.
//
// Operations run on the GUI thread; each update lets the dialog paint and
// take the Cancel, so the window is never left frozen.
#ifndef TALLY_GUI_PROGRESS_DIALOG_H_
#define TALLY_GUI_PROGRESS_DIALOG_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/progress.h"

namespace tally::wx {

class JobProgressDialog;

class ProgressDialog : public ProgressDisplay {
 public:
  static constexpr std::chrono::milliseconds kShowAfter{400};
  // The dialog's caption (what a test looks for).
  static constexpr const char* kCaption = "Tally progress";

  ProgressDialog();
  ~ProgressDialog() override;

  void start(std::string_view what, std::uint64_t total) override;
  bool update(std::uint64_t done, std::uint64_t total) override;
  void finish() override;
  void begin_job() override;
  void end_job() override;

 private:
  std::vector<std::string> tasks_;  // Names of the running tasks, innermost last.
  std::chrono::steady_clock::time_point started_;  // Of the outermost task.
  std::int64_t job_started_ = 0;    // Of the job, in the dialog's whole seconds (time(nullptr)).
  bool in_job_ = false;
  bool shown_in_job_ = false;       // Has the job shown the dialog?
  bool cancelled_ = false;          // Has the user cancelled the job?
  std::unique_ptr<JobProgressDialog> dialog_;  // While shown.
};

}  // namespace tally::wx

#endif  // TALLY_GUI_PROGRESS_DIALOG_H_
