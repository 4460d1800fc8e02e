// Test support of the shell: a Ui that answers every dialog from a script
// and writes down what the user would have seen, and a fixture with a
// small loaded database run through a CommandFrame.
#ifndef TALLY_TESTING_SCRIPTED_UI_H_
#define TALLY_TESTING_SCRIPTED_UI_H_

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/editor_page.h"
#include "shell/command_frame.h"
#include "shell/status_window.h"
#include "support/ui.h"
#include "testing/testing.h"

namespace tally {
class Database;
}

namespace tally::testing {

// Each dialog takes the next step of the script; a dialog the script does
// not expect there fails the test and is cancelled. `dialogs` holds one line
// per dialog shown:
//   "choose A^B^C"                    a chooser and its choices
//   "ask PROMPT [DEFAULT]"            the plain text dialog ("[...]" only
//   "ask* PROMPT [DEFAULT]"           with a default); "ask*" has "History"
//   "file PROMPT PATTERN" (" save")   a file dialog
//   "box CAPTION: TEXT"               a message box
//   "page TEXT|TEXT|..."              a record form page: its entry texts
//                                     without leading and trailing blanks
class ScriptedUi : public Ui {
 public:
  using FieldTexts = std::vector<std::pair<std::string, std::string>>;

  // A file dialog answers `path`.
  ScriptedUi& file(std::string path);
  // A text prompt answers `answer` with "OK".
  ScriptedUi& text(std::string answer);
  // The prompt with "History" gets `typed` and the "History" button.
  ScriptedUi& history(std::string typed);
  // A chooser picks the choice labelled `label`.
  ScriptedUi& choose(std::string label);
  // A chooser answers `n` as it is.
  ScriptedUi& choose_number(int n);
  // A record form page: the entry boxes of the named fields get the texts,
  // then `button` is pressed.
  ScriptedUi& page(PageButton button, FieldTexts texts = {});
  // Any dialog is cancelled.
  ScriptedUi& cancel();
  // `action` runs while the dialog of the step added last is shown.
  ScriptedUi& then(std::function<void()> action);

  // The database whose form the page steps fill in.
  void set_form_source(std::function<const Database*()> source) { form_source_ = std::move(source); }
  bool done() const { return steps_.empty(); }

  int choose(std::string_view caption, std::string_view prompt, const std::vector<std::string>& choices) override;
  bool ask_text(std::string_view prompt, std::string_view initial, bool with_history,
                std::string& answer) override;
  PromptEnd ask_text_or_history(std::string_view prompt, std::string_view initial, std::string& answer) override;
  bool choose_file(std::string_view prompt, std::string_view pattern, bool save, std::string& path) override;
  void message_box(std::string_view text, std::string_view caption) override;
  void status_write(std::string_view text) override;
  void status_clear() override { status.clear(); }
  void status_minimise() override { status_minimised = true; }
  void status_restore() override { status_minimised = false; }
  CharCell char_cell() const override { return CharCell{8, 16}; }
  int run_page(EditorPage& page) override;

  std::vector<std::string> dialogs;
  std::vector<std::string> captions;  // of every chooser shown
  std::string status;                 // the status window's text since it was last cleared
  bool status_minimised = false;

 private:
  enum class Kind { kFile, kText, kHistory, kChoose, kChooseNumber, kPage, kCancel };
  struct Step {
    Kind kind;
    std::string text{};
    int number = 0;
    PageButton button = PageButton::kOk;
    FieldTexts texts{};
    std::function<void()> action{};
  };

  // The next step for a dialog described by `line`, which accepts
  // `kinds`; a kCancel step when the script is used up or expects another.
  Step next(const std::string& line, std::initializer_list<Kind> kinds);

  std::deque<Step> steps_;
  std::function<const Database*()> form_source_;
};

// A definition T.hdc in a fresh folder over the table T.DBF (CUSTNO C4,
// NAME C10, COUNT N4 counting modifications) with records 0001 Carol,
// 0002 Alice, 0003 Bob and the index NAME.IDX on [NAME], loaded by a
// CommandFrame started with its name. Messages are cleared after set-up.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest();
  void SetUp() override;
  void TearDown() override;

  // Writes the definition and table (records as flag and data) without
  // loading them.
  void write_database(const std::vector<std::string>& records);
  // Starts the frame with `definition` as its argument.
  void start_with_definition();
  // The table's records as stored, flag first.
  std::vector<std::string> records() const;
  CommandFrame::Outcome run(int id) { return frame.run_command(id); }

  TempDir dir;
  std::string definition;
  std::string table;
  std::string index;
  ScriptedUi ui;
  StatusWindow status{StatusWindow::kTitle, 7, 6, 10, 73};
  CommandFrame frame{ui, status};
};

// The records of the standard fixture.
std::vector<std::string> standard_records();

}  // namespace tally::testing

#endif  // TALLY_TESTING_SCRIPTED_UI_H_
