// The one Ui of the tests: it answers every dialog from a script and writes
// down what the user would have seen. It needs only the Ui interface, so the
// tests of every layer from the record editor up use it; the layer that
// knows the form's fields installs a FieldTyper for the page steps that
// name them.
#ifndef TALLY_TESTING_SCRIPTED_UI_H_
#define TALLY_TESTING_SCRIPTED_UI_H_

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "support/editor_page.h"
#include "support/ui.h"

namespace tally::testing {

// Types `text` into the entry box of the form's field `name` on the page
// being shown; false when the form has no entry box for it.
using FieldTyper = std::function<bool(std::string_view name, const std::string& text)>;

// Each dialog takes the next step of the script; a dialog the script does
// not expect there fails the test and is cancelled. `dialogs` holds one line
// per dialog shown:
//   "choose A^B^C"                    a chooser and its choices
//   "keys A^B^C"                      a window of keys answered by a key step
//   "ask PROMPT [DEFAULT]"            the plain text dialog ("[...]" only
//   "ask* PROMPT [DEFAULT]"           with a default); "ask*" has "History"
//   "file PROMPT PATTERN" (" save")   a file dialog
//   "box CAPTION: TEXT"               a message box
//   "page TEXT|TEXT|..."              a record form page: its entry texts
//                                     without leading and trailing blanks
//   "fields NAME T(L,D)|..."          the table editor and its rows
class ScriptedUi : public Ui {
 public:
  using FieldTexts = std::vector<std::pair<std::string, std::string>>;
  // Entry boxes by their number on the page (0 first), and their texts.
  using EntryTexts = std::vector<std::pair<int, std::string>>;

  ScriptedUi() = default;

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
  // A window of an index's keys (choose_key) answers `choice`. A window met
  // when the next step is not a key step is shown as Ui's own choose_key
  // shows it, through choose and ask_text.
  ScriptedUi& key(KeyChoice choice);
  // A record form page: the entry boxes of the named fields get the texts
  // (through the FieldTyper), then `button` is pressed.
  ScriptedUi& page(PageButton button, FieldTexts texts = {});
  // A record form page: the numbered entry boxes get the texts, then the
  // page is answered `answer` as it is (a PageButton number, or any other).
  ScriptedUi& page_at(int answer, EntryTexts texts = {});
  // The table editor: `edit` changes its rows, then "OK". A table editor
  // met when the next step is not a fields step is shown as Ui's own
  // edit_fields shows it, through choose and ask_text.
  ScriptedUi& fields(std::function<void(std::vector<FieldRow>&)> edit);
  // Any dialog is cancelled.
  ScriptedUi& cancel();
  // `action` runs while the dialog of the step added last is shown.
  ScriptedUi& then(std::function<void()> action);

  // How page() types into the entry boxes of named fields.
  void set_field_typer(FieldTyper typer) { typer_ = std::move(typer); }
  bool done() const { return steps_.empty(); }

  int choose(std::string_view caption, std::string_view prompt, const std::vector<std::string>& choices) override;
  KeyChoice choose_key(std::string_view caption, const KeyWindow& window) override;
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
  bool edit_fields(std::string_view caption, std::vector<FieldRow>& rows) override;

  std::vector<std::string> dialogs;
  std::vector<std::string> captions;               // of every chooser shown
  std::vector<std::string> prompts;                // of every chooser shown
  std::vector<std::vector<std::string>> offered;   // the choices of every chooser shown
  std::vector<KeyWindow> key_windows;              // every window of keys shown
  std::vector<std::pair<std::string, std::string>> boxes;  // text and caption of every message box
  std::vector<std::string> page_titles;            // of every record form page shown
  std::vector<std::vector<std::string>> page_texts;  // its entry texts as shown, blanks kept
  std::string status;                              // the status window's text since it was last cleared
  bool status_minimised = false;
  // Runs as each record form page is shown, before its step.
  std::function<void(EditorPage&)> on_page;

 private:
  enum class Kind { kFile, kText, kHistory, kChoose, kChooseNumber, kKey, kPage, kFields, kCancel };
  struct Step {
    Kind kind;
    std::string text{};
    int number = 0;  // The chooser's answer, or the page's.
    FieldTexts texts{};
    EntryTexts entries{};
    KeyChoice key{};
    std::function<void()> action{};
    std::function<void(std::vector<FieldRow>&)> edit_rows{};
  };

  // The next step for a dialog described by `line`, which accepts
  // `kinds`; a kCancel step when the script is used up or expects another.
  Step next(const std::string& line, std::initializer_list<Kind> kinds);

  std::deque<Step> steps_;
  FieldTyper typer_;
};

}  // namespace tally::testing

#endif  // TALLY_TESTING_SCRIPTED_UI_H_
