// The progress of long operations in tallywin (support/progress.h): a
// wxProgressDialog over the main window with the share done, shown once a
// task has run for kShowAfter, so that the many short tasks of a small
// table never flash a dialog. Nested tasks (an import, then the rebuild
// after it) share the one dialog, which names the innermost. The dialog
// goes when the outermost task ends. Operations run on the GUI thread;
// each update lets the dialog paint, so the window is never left frozen.
#ifndef TALLY_GUI_PROGRESS_DIALOG_H_
#define TALLY_GUI_PROGRESS_DIALOG_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/progress.h"

class wxProgressDialog;

namespace tally::wx {

class ProgressDialog : public ProgressDisplay {
 public:
  static constexpr std::chrono::milliseconds kShowAfter{400};

  ProgressDialog();
  ~ProgressDialog() override;

  void start(std::string_view what, std::uint64_t total) override;
  bool update(std::uint64_t done, std::uint64_t total) override;
  void finish() override;

 private:
  std::vector<std::string> tasks_;  // Names of the running tasks, innermost last.
  std::chrono::steady_clock::time_point started_;  // Of the outermost task.
  std::unique_ptr<wxProgressDialog> dialog_;       // While shown.
};

}  // namespace tally::wx

#endif  // TALLY_GUI_PROGRESS_DIALOG_H_
