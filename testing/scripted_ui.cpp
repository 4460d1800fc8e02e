/*
 * Plays the user of a Ui from a queue of steps. The builder methods append steps and return the
 * object so that calls can be chained. A dialog that needs an answer takes the front step through
 * next(), which logs the dialog, reports a mismatch as a test failure and then answers a cancel
 * step, so the dialog still returns normally. Message boxes and status text are recorded without
 * using a step.
 */
#include "testing/scripted_ui.h"

#include <cstdio>

#include <algorithm>


namespace tally::testing {
namespace {

std::string joined(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string prompt_line(const char* kind, std::string_view prompt, std::string_view initial) {
  std::string line = std::string(kind) + " " + std::string(prompt);
  // Kind "ask", prompt "Name" and initial "Bob" give "ask Name [Bob]"; an empty initial leaves the
  // brackets out.
  if (!initial.empty()) line += " [" + std::string(initial) + "]";
  return line;
}

}  // namespace

ScriptedUi& ScriptedUi::file(std::string path) {
  steps_.push_back(Step{Kind::kFile, std::move(path)});
  return *this;
}

ScriptedUi& ScriptedUi::text(std::string answer) {
  steps_.push_back(Step{Kind::kText, std::move(answer)});
  return *this;
}

ScriptedUi& ScriptedUi::history(std::string typed) {
  steps_.push_back(Step{Kind::kHistory, std::move(typed)});
  return *this;
}

ScriptedUi& ScriptedUi::choose(std::string label) {
  steps_.push_back(Step{Kind::kChoose, std::move(label)});
  return *this;
}

ScriptedUi& ScriptedUi::choose_number(int n) {
  steps_.push_back(Step{Kind::kChooseNumber, "", n});
  return *this;
}

ScriptedUi& ScriptedUi::key(KeyChoice choice) {
  Step step{Kind::kKey};
  step.key = std::move(choice);
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedUi& ScriptedUi::page(PageButton button, FieldTexts texts) {
  // The button travels as the step's number, which run_page answers unchanged.
  steps_.push_back(Step{Kind::kPage, "", static_cast<int>(button), std::move(texts)});
  return *this;
}

ScriptedUi& ScriptedUi::page_at(int answer, EntryTexts texts) {
  steps_.push_back(Step{Kind::kPage, "", answer, {}, std::move(texts)});
  return *this;
}

ScriptedUi& ScriptedUi::fields(std::function<void(std::vector<FieldRow>&)> edit) {
  Step step{Kind::kFields};
  step.edit_rows = std::move(edit);
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedUi& ScriptedUi::cancel() {
  steps_.push_back(Step{Kind::kCancel});
  return *this;
}

ScriptedUi& ScriptedUi::then(std::function<void()> action) {
  // The action goes to the step at the back of the queue, so then() has to follow the call that
  // adds that step; a second then() replaces the first action.
  if (steps_.empty()) {
    ADD_FAILURE() << "then() without a step";
  } else {
    steps_.back().action = std::move(action);
  }
  return *this;
}

ScriptedUi::Step ScriptedUi::next(const std::string& line, std::initializer_list<Kind> kinds) {
  // Logged before any check, so that dialogs also shows the ones the script did not expect.
  dialogs.push_back(line);
  if (steps_.empty()) {
    ADD_FAILURE() << "unexpected dialog: " << line;
    return Step{Kind::kCancel};
  }
  // The step leaves the queue before its kind is checked and before its action runs: a mismatch
  // uses it up, and a dialog opened by the action takes the step after it.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  if (step.kind != Kind::kCancel && std::find(kinds.begin(), kinds.end(), step.kind) == kinds.end()) {
    ADD_FAILURE() << "the script expected another dialog than: " << line;
    return Step{Kind::kCancel};
  }
  if (step.action) step.action();
  return step;
}

int ScriptedUi::choose(std::string_view caption, std::string_view prompt, const std::vector<std::string>& choices) {
  captions.emplace_back(caption);
  prompts.emplace_back(prompt);
  offered.push_back(choices);
  const Step step = next("choose " + joined(choices, '^'), {Kind::kChoose, Kind::kChooseNumber});
  if (step.kind == Kind::kChooseNumber) return step.number;
  // What is left here is a cancel step, scripted or put in by next() after a failure.
  if (step.kind != Kind::kChoose) return 0;
  const auto found = std::find(choices.begin(), choices.end(), step.text);
  if (found == choices.end()) {
    ADD_FAILURE() << "no choice " << step.text << " in " << joined(choices, '^');
    return 0;
  }
  // Choices count from 1, which leaves 0 for a cancel: among A, B and C the label B is found at
  // offset 1 and answers 2.
  return static_cast<int>(found - choices.begin()) + 1;
}

KeyChoice ScriptedUi::choose_key(std::string_view caption, const KeyWindow& window) {
  key_windows.push_back(window);
  // The queue is only looked at here, because Ui's version comes back through this object's own
  // dialogs and they take the steps. A cancel step is not a key step, so it goes that way too.
  if (steps_.empty() || steps_.front().kind != Kind::kKey) return Ui::choose_key(caption, window);
  const Step step = next("keys " + joined(window.keys, '^'), {Kind::kKey});
  return step.key;
}

bool ScriptedUi::ask_text(std::string_view prompt, std::string_view initial, bool, std::string& answer) {
  const Step step = next(prompt_line("ask", prompt, initial), {Kind::kText});
  // On a cancel the caller's answer keeps its value.
  if (step.kind != Kind::kText) return false;
  answer = step.text;
  return true;
}

Ui::PromptEnd ScriptedUi::ask_text_or_history(std::string_view prompt, std::string_view initial,
                                              std::string& answer) {
  const Step step = next(prompt_line("ask*", prompt, initial), {Kind::kText, Kind::kHistory});
  // Past this line the step is a text or a history step, and both carry what was typed.
  if (step.kind == Kind::kCancel) return PromptEnd::kCancel;
  answer = step.text;
  return step.kind == Kind::kText ? PromptEnd::kOk : PromptEnd::kHistory;
}

bool ScriptedUi::choose_file(std::string_view prompt, std::string_view pattern, bool save, std::string& path) {
  std::string line = "file " + std::string(prompt) + " " + std::string(pattern);
  if (save) line += " save";
  // When saving, the path handed in is logged in brackets before the answer overwrites it.
  if (save && !path.empty()) line += " [" + path + "]";
  const Step step = next(line, {Kind::kFile});
  if (step.kind != Kind::kFile) return false;
  path = step.text;
  return true;
}

bool ScriptedUi::edit_fields(std::string_view caption, std::vector<FieldRow>& rows) {
  // Without a fields step, as Ui's own edit_fields asks: through choose
  // and ask_text.
  if (steps_.empty() || steps_.front().kind != Kind::kFields) return Ui::edit_fields(caption, rows);
  std::vector<std::string> shown;
  for (const FieldRow& row : rows) {
    char shape[48];
    // A row NAME of type C with length 10 and no decimals is shown as "NAME C(10,0)".
    std::snprintf(shape, sizeof shape, " %c(%d,%d)", row.type, row.length, row.decimals);
    shown.push_back(row.name + shape);
  }
  const Step step = next("fields " + joined(shown, '|'), {Kind::kFields});
  if (step.kind != Kind::kFields) return false;
  // The edit works on the caller's rows in place; a cancelled dialog returns before it and leaves
  // them alone.
  step.edit_rows(rows);
  return true;
}

void ScriptedUi::message_box(std::string_view text, std::string_view caption) {
  boxes.emplace_back(text, caption);
  dialogs.push_back("box " + std::string(caption) + ": " + std::string(text));
}

void ScriptedUi::status_write(std::string_view text) {
  // New text brings a minimised status window back.
  status_minimised = false;
  status.append(text);
}

int ScriptedUi::run_page(EditorPage& page) {
  page_titles.push_back(page.title());
  // The reference holds only until page_texts grows again, so it is filled before on_page or the
  // step's action can show another page.
  std::vector<std::string>& texts = page_texts.emplace_back();
  std::vector<std::string> shown;
  for (PageItem* entry : page.entries()) {
    const std::string& text = entry->text;
    texts.push_back(text);
    const std::size_t start = text.find_first_not_of(' ');
    // For "  Bob " the first nonblank is at 2 and the last at 4, so 4 + 1 - 2 = 3 characters are
    // kept. A text of blanks alone has no start and is shown as empty.
    shown.push_back(start == std::string::npos ? "" : text.substr(start, text.find_last_not_of(' ') + 1 - start));
  }
  if (on_page) on_page(page);
  const Step step = next("page " + joined(shown, '|'), {Kind::kPage});
  if (step.kind != Kind::kPage) return static_cast<int>(PageButton::kCancel);
  for (const auto& [name, text] : step.texts) {
    // A missing typer fails the same way as an unknown field, and the names after it are still
    // tried.
    if (!typer_ || !typer_(name, text)) ADD_FAILURE() << "no entry box for field " << name;
  }
  // The entries are fetched afresh, after on_page, the step's action and the typer have had their
  // turn at the page.
  const std::vector<PageItem*> entries = page.entries();
  for (const auto& [n, text] : step.entries) {
    // With three entries the numbers 0 to 2 are accepted; 3 is reported and skipped while the
    // others are still typed.
    if (n < 0 || n >= static_cast<int>(entries.size())) {
      ADD_FAILURE() << "no entry " << n << " on " << page.title();
      continue;
    }
    entries[n]->text = text;
  }
  return step.number;
}

}  // namespace tally::testing
