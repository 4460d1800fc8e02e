#include "shell/choice_bar.h"

namespace tally {

ChoiceBar::ChoiceBar(std::string_view choices, int row, int column) : row_(row), column_(column) {
  set_choices(choices);
}

bool ChoiceBar::set_choices(std::string_view choices) {
  choices_.clear();
  try {
    std::size_t start = 0;
    while (start <= choices.size()) {
      std::size_t end = choices.find(kSeparator, start);
      if (end == std::string_view::npos) end = choices.size();
      if (end > start) choices_.emplace_back(choices.substr(start, end - start));
      start = end + 1;
    }
  } catch (const std::bad_alloc&) {
    choices_.clear();
    return report(kOutOfMemory, "windows - not enough memory");
  }
  return true;
}

int ChoiceBar::ask(Ui& ui) {
  if (choices_.empty()) return 0;
  const int answer = ui.choose(kCaption, "", choices_);
  if (answer < 1 || answer > static_cast<int>(choices_.size())) return 0;
  return answer;
}

int ChoiceBar::ask(Ui& ui, std::string_view choices) {
  if (!set_choices(choices)) return 0;
  return ask(ui);
}

}  // namespace tally
