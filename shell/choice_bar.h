// ChoiceBar: the single-choice dialog of the commands, fed either from a
// string of choices separated by '^' ("Append new records^Overwrite old
// records") or from the entries of a list (index names, earlier prompt
// answers).
//
// A ChoiceBar owns its current choices. Cutting a string keeps every
// non-empty piece in order: pieces between two '^' side by side, or before
// or after a '^' at either end, are skipped, so "First^^Last" offers two
// choices. The dialog itself is the Ui's (Ui::choose), titled with what is
// chosen and asking it in a prompt (ChooserText); the chooser's place on the
// character grid is kept for the Ui that places dialogs.
#ifndef TALLY_SHELL_CHOICE_BAR_H_
#define TALLY_SHELL_CHOICE_BAR_H_

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "support/error_sink.h"
#include "support/ui.h"

namespace tally {

// What a chooser says: its title names what is chosen, its prompt asks it.
struct ChooserText {
  std::string_view caption;
  std::string_view prompt;
};

// The choice of `choices` (shown as they are) whose text starts with
// `typed`, ignoring the case of ASCII letters: the first one after `from`
// (a 0-based index; -1 starts at the top), going round to the top; -1 when
// none does. A list's type-ahead: typing a letter again moves on to the
// next choice with that letter.
int next_typed_match(const std::vector<std::string>& choices, int from, std::string_view typed);

class ChoiceBar {
 public:
  static constexpr char kSeparator = '^';

  // A chooser at cell (row, column) without choices.
  ChoiceBar(int row, int column) : row_(row), column_(column) {}
  // A chooser at cell (row, column) with the choices cut from `choices`.
  ChoiceBar(std::string_view choices, int row, int column);
  ChoiceBar(const ChoiceBar&) = delete;
  ChoiceBar& operator=(const ChoiceBar&) = delete;

  // Replaces the choices by the pieces of `choices`. On lack of memory
  // reports "windows - not enough memory" (code 12), leaves no choices and
  // answers false.
  bool set_choices(std::string_view choices);

  // Shows the current choices and answers the 1-based number of the chosen
  // one, or 0 when the user cancelled. Without choices (none given, or
  // their memory failed) answers 0 and shows nothing. A Ui answer that is
  // no choice's number counts as cancel.
  int ask(Ui& ui, const ChooserText& text);
  // set_choices(choices), then ask.
  int ask(Ui& ui, std::string_view choices, const ChooserText& text);
  // Replaces the choices by the entries of `entries` in their order, then
  // asks. On lack of memory reports code 12 without text and answers 0.
  template <typename Range>
  int choose_from(Ui& ui, const Range& entries, const ChooserText& text);

  const std::vector<std::string>& choices() const { return choices_; }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  int row_;
  int column_;
  std::vector<std::string> choices_;
};

template <typename Range>
int ChoiceBar::choose_from(Ui& ui, const Range& entries, const ChooserText& text) {
  choices_.clear();
  try {
    for (const auto& entry : entries) choices_.emplace_back(entry);
  } catch (const std::bad_alloc&) {
    choices_.clear();
    report_code(kOutOfMemory);
    return 0;
  }
  return ask(ui, text);
}

}  // namespace tally

#endif  // TALLY_SHELL_CHOICE_BAR_H_
