/*
 * Cuts a string into choices that ask then hands to the Ui, returning its answer only if it
 * numbers a listed choice; the type-ahead search works on a caller's list and touches no chooser
 * state.
 */
#include "shell/choice_bar.h"

#include "support/ascii_case.h"

namespace tally {

ChoiceBar::ChoiceBar(std::string_view choices, int row, int column) : row_(row), column_(column) {
  set_choices(choices);
}

bool ChoiceBar::set_choices(std::string_view choices) {
  choices_.clear();
  try {
    std::size_t start = 0;
    // With "A^", start reaches 2, the string's size; the last pass finds an empty piece, skips it
    // and moves start to 3, ending the loop.
    while (start <= choices.size()) {
      std::size_t end = choices.find(kSeparator, start);
      if (end == std::string_view::npos) end = choices.size();
      if (end > start) choices_.emplace_back(choices.substr(start, end - start));
      start = end + 1;
    }
  } catch (const std::bad_alloc&) {
    // Pieces already cut are dropped, so a later ask sees an empty list, not a partial one.
    choices_.clear();
    return report(kOutOfMemory, "windows - not enough memory");
  }
  return true;
}

int ChoiceBar::ask(Ui& ui, const ChooserText& text) {
  if (choices_.empty()) return 0;
  const int answer = ui.choose(text.caption, text.prompt, choices_);
  if (answer < 1 || answer > static_cast<int>(choices_.size())) return 0;
  return answer;
}

int ChoiceBar::ask(Ui& ui, std::string_view choices, const ChooserText& text) {
  if (!set_choices(choices)) return 0;
  return ask(ui, text);
}

int next_typed_match(const std::vector<std::string>& choices, int from, std::string_view typed) {
  if (typed.empty() || choices.empty()) return -1;
  const int count = static_cast<int>(choices.size());
  if (from < -1 || from >= count) from = -1;
  // Of 3 choices with from 2, tries 0, 1, then 2: the current choice comes last, so a sole match
  // finds itself again.
  for (int step = 1; step <= count; ++step) {
    const int at = (from + step) % count;
    const std::string& choice = choices[static_cast<std::size_t>(at)];
    if (equal_ignoring_ascii_case(std::string_view(choice).substr(0, typed.size()), typed)) return at;
  }
  return -1;
}

}  // namespace tally
