// The Ui of tallywin: the program's dialogs as wx stock dialogs, the "Tally
// message" status window, the text prompt with "History" and the record
// editor's page dialog (gui/page_dialog.h).
//
// Every dialog is parented to the main window (main_window() below) while
// one exists. Texts travel as bytes in the core and as Unicode in the
// widgets (gui/wx_text.h): a default text the user leaves alone comes
// back as the same bytes.
#ifndef TALLY_GUI_WX_UI_H_
#define TALLY_GUI_WX_UI_H_

#include <string>
#include <string_view>
#include <vector>

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "support/ui.h"

namespace tally {
class Codepage;
class CommandFrame;
}  // namespace tally

namespace tally::wx {

// The main window, null until start-up makes it and again once "&Quit" has
// destroyed it.
wxFrame* main_window();
void set_main_window(wxFrame* frame);

// The command frame whose loaded table's code page reads the bytes shown in
// messages, lists and the status window (gui/wx_text.h); it must outlive
// the dialogs. data_codepage() is that page, cp1252 while no definition is
// loaded.
void set_command_frame(const CommandFrame* commands);
const Codepage& data_codepage();

// How many message boxes are up now. The toolkit's message box runs a loop
// of its own that still delivers timer events, and a window's watch must not
// read the files while the code that reported is in the middle of its work.
int message_boxes_shown();

// The display handler from the end of start-up on: the message cut to
// kMessageLimit characters in a box under the program's name with an OK
// button, over the window the user works in (message_parent()).
inline constexpr std::size_t kMessageLimit = 199;
inline constexpr std::string_view kMessageCaption = "Tallywin";
// The shown and active top-level window (the browse window, a record's
// page, the main window), else the main window: where a message stands.
wxWindow* message_parent();
void show_message(int code, std::string_view message);
// The display until then: the message cut to 1999 characters under the
// caption "Error", over the main window when there is one.
void show_startup_message(int code, std::string_view message);
// Ends the program after a report in fatal mode (before start-up ends):
// shows "Fatal error: exiting" and exits with status 1.
[[noreturn]] void fatal_exit();

class WxUi : public Ui {
 public:
  // The captions of the prompts and of the file dialog's fallback.
  static constexpr std::string_view kPromptCaption = "Input text";

  WxUi() = default;

  // The list of a chooser, in pixels: at least 200 x 150, taller to show
  // up to kChoiceRowsShown choices without scrolling, wider (up to
  // kChoiceListMaxWidth) to show the longest whole.
  static constexpr int kChoiceListWidth = 200;
  static constexpr int kChoiceListHeight = 150;
  static constexpr int kChoiceRowsShown = 12;
  static constexpr int kChoiceListMaxWidth = 640;
  // Room around a list's lines (its frame, a scroll bar's width), and
  // around the text of one line.
  static constexpr int kChoiceListPadding = 24;
  static constexpr int kChoiceRowPadding = 6;

  // The single-choice dialog: the caption, the prompt above the list, the
  // list sized as above; typing letters selects the choice that starts
  // with them; centred; Escape cancels.
  int choose(std::string_view caption, std::string_view prompt,
             const std::vector<std::string>& choices) override;
  // The "Select" chooser over a window of a long index's keys: the keys in a
  // list (the current one selected; Return or a double click chooses),
  // "Earlier keys" and "Later keys" where the index goes on, and a box for
  // the start of a key ("Go", or Return in the box). Keys are shown through
  // the table's code page, and a typed start is taken into it.
  KeyChoice choose_key(std::string_view caption, const KeyWindow& window) override;
  static constexpr int kKeyListWidth = 360;
  static constexpr int kKeyListHeight = 300;

  // The stock text dialog ("OK" and "Cancel"), centred.
  bool ask_text(std::string_view prompt, std::string_view initial, bool with_history,
                std::string& answer) override;
  // The prompt with "OK" (the default button), "Cancel" and "History".
  PromptEnd ask_text_or_history(std::string_view prompt, std::string_view initial,
                                std::string& answer) override;
  // wxFileSelector starting in the current directory; `save` lets the user
  // name a file that does not exist yet, and asks before an existing one is
  // replaced (the toolkit's confirmation; "Cancel" there keeps the dialog
  // open).
  bool choose_file(std::string_view prompt, std::string_view pattern, bool save,
                   std::string& path) override;
  // A box with an OK button under `caption` (the program's name when
  // empty), centred over message_parent().
  void message_box(std::string_view text, std::string_view caption) override;
  // The grid of the fields (gui/structure_dialog.h), centred.
  bool edit_fields(std::string_view caption, std::vector<FieldRow>& rows) override;

  void status_write(std::string_view text) override;
  void status_clear() override;
  void status_minimise() override;
  void status_restore() override;

  // The main window font's average character width and height; measured
  // once, the first time a main window exists to measure.
  CharCell char_cell() const override;

  int run_page(EditorPage& page) override;

 private:
  // The status window's text, creating the window (hidden) on first use.
  wxTextCtrl* status_text();
  // Where prompts stand: the status window's top-left cell.
  wxPoint prompt_position() const;

  wxWeakRef<wxFrame> status_frame_;
  wxTextCtrl* status_text_ = nullptr;  // Owned by status_frame_.
  mutable bool cell_measured_ = false;
  mutable CharCell cell_{0, 0};
};

}  // namespace tally::wx

#endif  // TALLY_GUI_WX_UI_H_
