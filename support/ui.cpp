#include "support/ui.h"

namespace tally {
KeyChoice Ui::choose_key(std::string_view caption, const KeyWindow& window) {
  std::vector<std::string> lines;
  lines.reserve(window.keys.size() + 3);
  if (window.more_before) lines.emplace_back(kEarlierKeys);
  const std::size_t first_key = lines.size() + 1;  // 1-based, as choose answers.
  const std::vector<std::string>& shown = window.labels.size() == window.keys.size() ? window.labels : window.keys;
  lines.insert(lines.end(), shown.begin(), shown.end());
  if (window.more_after) lines.emplace_back(kLaterKeys);
  lines.emplace_back(kKeyPrefixEntry);
  const int answer = choose(caption, window.prompt, lines);
  KeyChoice choice;
  if (answer < 1 || static_cast<std::size_t>(answer) > lines.size()) return choice;
  const std::size_t k = static_cast<std::size_t>(answer);
  if (k == lines.size()) {
    if (ask_text(kKeyPrefixPrompt, "", false, choice.prefix)) choice.kind = KeyChoice::Kind::kPrefix;
  } else if (window.more_before && k == 1) {
    choice.kind = KeyChoice::Kind::kEarlier;
  } else if (k >= first_key + window.keys.size()) {
    choice.kind = KeyChoice::Kind::kLater;
  } else {
    choice.kind = KeyChoice::Kind::kChoose;
    choice.index = k - first_key;
  }
  return choice;
}

}  // namespace tally
