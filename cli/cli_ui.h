// The Ui of the command-line program: no dialog is ever shown. Every answer
// comes from the command's arguments: a record form is filled with the
// texts the command was given and confirmed with "OK"; every other dialog
// is cancelled. Status lines and message boxes go to stderr. A form that
// refuses what it was given (its message box) is then cancelled.
#ifndef TALLY_CLI_CLI_UI_H_
#define TALLY_CLI_CLI_UI_H_

#include <string>
#include <utility>
#include <vector>

#include "support/ui.h"

namespace tally {
class FormEditor;
}

namespace tally::cli {

class CliUi : public Ui {
 public:
  // Texts to type into the form of `editor`: (table field index, text).
  // Every entry box of that field gets the text, as a user would type it; the
  // other entry boxes keep what the form loaded. `editor` must outlive the
  // calls of run_page.
  void fill_form(const FormEditor* editor, std::vector<std::pair<int, std::string>> texts);

  int choose(std::string_view caption, std::string_view prompt,
             const std::vector<std::string>& choices) override;
  bool ask_text(std::string_view prompt, std::string_view initial, bool with_history,
                std::string& answer) override;
  bool choose_file(std::string_view prompt, std::string_view pattern, bool save,
                   std::string& path) override;
  void message_box(std::string_view text, std::string_view caption) override;
  void status_write(std::string_view text) override;
  void status_clear() override {}
  void status_minimise() override {}
  void status_restore() override {}
  CharCell char_cell() const override { return CharCell{}; }
  // Types the texts given to fill_form into their entry boxes and presses
  // "OK".
  int run_page(EditorPage& page) override;

 private:
  const FormEditor* editor_ = nullptr;
  std::vector<std::pair<int, std::string>> texts_;
  bool refused_ = false;  // Has the form refused the texts?
};

}  // namespace tally::cli

#endif  // TALLY_CLI_CLI_UI_H_
