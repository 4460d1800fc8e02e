/*
 * Builds two dialogs, picking a key from a window of keys and editing a list of field rows, out of
 * the simpler choose, ask_text and message_box calls. Each puts its own entries around the data in
 * one list and turns the 1-based answer back into a meaning by position, so the order in which
 * lines are added and the tests on the answer must change together.
 */
#include "support/ui.h"

#include <cstdio>

namespace tally {
KeyChoice Ui::choose_key(std::string_view caption, const KeyWindow& window) {
  std::vector<std::string> lines;
  lines.reserve(window.keys.size() + 3);
  if (window.more_before) lines.emplace_back(kEarlierKeys);
  // With an earlier entry and three keys, first_key is 2, so answer 3 gives index 1 and answer 5
  // is the later entry, if there is one.
  const std::size_t first_key = lines.size() + 1;  // 1-based, as choose answers.
  // Labels stand in for keys only when there is one for each; the index then fits both.
  const std::vector<std::string>& shown = window.labels.size() == window.keys.size() ? window.labels : window.keys;
  lines.insert(lines.end(), shown.begin(), shown.end());
  if (window.more_after) lines.emplace_back(kLaterKeys);
  lines.emplace_back(kKeyPrefixEntry);
  const int answer = choose(caption, window.prompt, lines);
  KeyChoice choice;
  if (answer < 1 || static_cast<std::size_t>(answer) > lines.size()) return choice;
  const std::size_t k = static_cast<std::size_t>(answer);
  if (k == lines.size()) {
    // If the prefix is not given, the choice goes back as it was constructed.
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

namespace {

std::string row_text(const FieldRow& row) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %c(%d,%d)", row.name.c_str(), row.type, row.length, row.decimals);
  return text;
}

// "NAME T(L,D)", "NAME T(L)" or "NAME T".
bool parse_row_as_written(const std::string& text, FieldRow& row) {
  char name[64] = {};
  char type = 0;
  int length = 0, decimals = 0;
  char close = 0;
  // The fifth conversion proves the closing bracket was reached; "NAME C(20)" stops after three
  // and falls to the next form.
  int got = std::sscanf(text.c_str(), " %63s %c(%d,%d%c", name, &type, &length, &decimals, &close);
  if (got == 5 && close == ')') {
    row = {name, type, length, decimals, -1};
    return true;
  }
  got = std::sscanf(text.c_str(), " %63s %c(%d%c", name, &type, &length, &close);
  if (got == 4 && close == ')') {
    row = {name, type, length, 0, -1};
    return true;
  }
  char rest = 0;
  // A third conversion means something follows the type, so the text is refused.
  got = std::sscanf(text.c_str(), " %63s %c %c", name, &type, &rest);
  if (got != 2) return false;
  row = {name, type, type == 'D' || type == 'd' ? 8 : 1, 0, -1};
  return true;
}

// The same, the type letter in capitals.
bool parse_row(const std::string& text, FieldRow& row) {
  if (!parse_row_as_written(text, row)) return false;
  if (row.type >= 'a' && row.type <= 'z') row.type = static_cast<char>(row.type - 'a' + 'A');
  return true;
}

}  // namespace

// Changes go straight into rows, so those already made remain even when the answer is false.
bool Ui::edit_fields(std::string_view caption, std::vector<FieldRow>& rows) {
  while (true) {
    std::vector<std::string> lines;
    for (const FieldRow& row : rows) lines.push_back(row_text(row));
    lines.emplace_back(kAddFieldEntry);
    lines.emplace_back(kFieldsDoneEntry);
    const int answer = choose(caption, "", lines);
    if (answer < 1 || static_cast<std::size_t>(answer) > lines.size()) return false;
    const std::size_t k = static_cast<std::size_t>(answer);
    if (k == lines.size()) return true;
    const bool adding = k == lines.size() - 1;
    std::string text;
    if (!ask_text(kFieldPrompt, adding ? "" : lines[k - 1], false, text)) continue;
    // Blanking an existing row deletes it; a blank new one fails parsing instead.
    if (!adding && text.find_first_not_of(' ') == std::string::npos) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k - 1));
      continue;
    }
    FieldRow row;
    if (!parse_row(text, row)) {
      message_box(kFieldWrittenWrong, caption);
      continue;
    }
    if (adding) {
      rows.push_back(row);
    } else {
      // Parsing sets source to -1, which a new row keeps; an edited row must carry its old source
      // over.
      row.source = rows[k - 1].source;
      rows[k - 1] = row;
    }
  }
}

}  // namespace tally
