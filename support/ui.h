// The seam between the program's logic and its widgets: every dialog that a
// command or an operation uses goes through this interface. tallywin
// implements it with wx stock dialogs; tests implement it with a script of
// answers; tally supplies answers from its arguments.
//
// Answers follow the dialogs' conventions: a chooser answers 1-based, 0 for
// cancel; a text prompt answers false for cancel.
#ifndef TALLY_SUPPORT_UI_H_
#define TALLY_SUPPORT_UI_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tally {

class EditorPage;  // One page of the record editor (support/editor_page.h).

// The entries the default choose_key adds around the keys, and its prompt
// for a prefix.
inline constexpr std::string_view kEarlierKeys = "<< Earlier keys";
inline constexpr std::string_view kLaterKeys = "Later keys >>";
inline constexpr std::string_view kKeyPrefixEntry = "Go to a key starting with...";
inline constexpr std::string_view kKeyPrefixPrompt = "Start of the key:";

// The entries and prompts of the default edit_fields.
inline constexpr std::string_view kAddFieldEntry = "Add a field...";
inline constexpr std::string_view kFieldsDoneEntry = "Done";
inline constexpr std::string_view kFieldPrompt = "The field as NAME T(L,D), as PHONE C(15,0); blank drops it:";
inline constexpr std::string_view kFieldWrittenWrong = "Write the field as NAME T(L,D), as PHONE C(15,0)";

// Size of the character cell in pixels: the main window font's average
// character width and character height.
struct CharCell {
  int width = 8;
  int height = 16;
};

// A stretch of an index's keys in key order, as the "Select" chooser shows
// it on an index too long to list whole: the keys around the current
// entry, and whether the index goes on before and after them.
struct KeyWindow {
  std::vector<std::string> keys;
  // What the list shows for each key, when not empty: the key with what
  // tells equal keys apart (its record's number and fields); else the keys.
  std::vector<std::string> labels;
  // What the chooser asks (which index's keys these are).
  std::string prompt;
  std::size_t current = 0;  // The entry to show selected (an index into keys).
  bool more_before = false;
  bool more_after = false;
};

// The user's answer to a KeyWindow.
struct KeyChoice {
  enum class Kind {
    kCancel,   // Closed without a choice.
    kChoose,   // keys[index] was chosen.
    kEarlier,  // Show the keys before the window.
    kLater,    // Show the keys after it.
    kPrefix    // Show the keys from the first one at or after `prefix`.
  };
  Kind kind = Kind::kCancel;
  std::size_t index = 0;
  std::string prefix;
};

// One field in the table editor of "Modify structure...": what the user
// sees and edits (name, type letter, length, decimals), and the table's
// field it stands for.
struct FieldRow {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
  int source = -1;  // The table's field (0-based) it was shown for; -1 for one added.
};

class Ui {
 public:
  Ui() = default;
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;
  virtual ~Ui() = default;

  // Lets the user pick one of `choices` under `caption`/`prompt`. Answers
  // the 1-based number of the choice, or 0 when the user cancelled.
  virtual int choose(std::string_view caption, std::string_view prompt,
                     const std::vector<std::string>& choices) = 0;

  // The "Select" chooser over a window of a long index's keys. A Ui with a
  // dialog of its own shows the keys in a list (the current one selected,
  // ways to page earlier and later where there is more) beside a text box
  // for the start of a key. This default asks through choose(): the keys
  // framed by the entries kEarlierKeys and kLaterKeys where there is more,
  // and kKeyPrefixEntry, which asks for the prefix with ask_text.
  virtual KeyChoice choose_key(std::string_view caption, const KeyWindow& window);

  // Asks for a line of text, offering `initial`. `with_history` selects the
  // prompt that keeps the earlier answers. False when cancelled.
  virtual bool ask_text(std::string_view prompt, std::string_view initial, bool with_history,
                        std::string& answer) = 0;

  // How the text prompt with the "History" button ended.
  enum class PromptEnd { kOk, kCancel, kHistory };

  // The text prompt with "OK", "Cancel" and "History", offering `initial`:
  // on kOk and kHistory `answer` holds the text typed so far. The status
  // window shows it once the history holds an answer, and answers
  // "History" itself by offering the history and showing the prompt again.
  // A Ui without that button asks with ask_text and never answers kHistory.
  virtual PromptEnd ask_text_or_history(std::string_view prompt, std::string_view initial,
                                        std::string& answer) {
    return ask_text(prompt, initial, true, answer) ? PromptEnd::kOk : PromptEnd::kCancel;
  }

  // Asks for a file name. `save` is true for a file to be written; `path`
  // then holds, on entry, the name the dialog proposes (a real file name,
  // never a pattern; may be empty). False when cancelled.
  virtual bool choose_file(std::string_view prompt, std::string_view pattern, bool save,
                           std::string& path) = 0;

  // Shows a message box and waits until the user dismisses it.
  virtual void message_box(std::string_view text, std::string_view caption) = 0;

  // The status window: progress lines of long operations.
  virtual void status_write(std::string_view text) = 0;
  virtual void status_clear() = 0;
  virtual void status_minimise() = 0;
  virtual void status_restore() = 0;

  virtual CharCell char_cell() const = 0;

  // Shows one page of the record editor modally (support/editor_page.h): its
  // buttons, prompts and entry boxes. The user edits the entry texts, which
  // the Ui writes back into the page's items, and presses one of the page's
  // buttons; answers that button's PageButton number. An answer that is not
  // one of the page's buttons is taken as "Cancel".
  virtual int run_page(EditorPage& page) = 0;

  // The table editor of "Modify structure...": `rows` one per field, in
  // order, to be edited in place (a name, type, length or decimals
  // changed), removed (the field dropped) or added to at the end (source
  // -1). A memo field's row (type M) keeps its type, length and decimals.
  // True with `rows` as the user left them
  // ("OK"); false when the user cancelled (`rows` then unspecified).
  // This default asks through choose() and ask_text(): the fields as lines
  // "NAME T(L,D)", then kAddFieldEntry and kFieldsDoneEntry; a field chosen
  // is asked as such a line (blank drops it), and so is one added.
  virtual bool edit_fields(std::string_view caption, std::vector<FieldRow>& rows);
};

}  // namespace tally

#endif  // TALLY_SUPPORT_UI_H_
