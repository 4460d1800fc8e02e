/*
 * Passes progress text and questions on to the Ui, creating the window's state on first use, and
 * keeps earlier answers for reuse. Operations that show something go through open() first, and
 * ask() hands confirmed answers to remember(), which evicts old ones to stay within the budget.
 * The sum of the kept lengths in used_ has to change together with history_.
 */
#include "shell/status_window.h"

#include <new>
#include <utility>

#include "shell/choice_bar.h"

namespace tally {

StatusWindow::StatusWindow(std::string_view title, int top, int left, int bottom, int right)
    : title_(title), top_(top), left_(left), bottom_(bottom), right_(right) {}

void StatusWindow::open(Ui& ui) {
  if (open_) return;
  // A window at the library's default place needs no cell to be placed.
  if (top_ >= 0) cell_ = ui.char_cell();
  open_ = true;
}

void StatusWindow::clear(Ui& ui) {
  open(ui);
  ui.status_clear();
}

void StatusWindow::write(Ui& ui, std::string_view text) {
  open(ui);
  ui.status_restore();
  ui.status_write(text);
}

void StatusWindow::write_char(Ui& ui, char c) { write(ui, std::string_view(&c, 1)); }

void StatusWindow::write_line(Ui& ui, std::string_view text) {
  write(ui, text);
  write_char(ui, '\n');
}

void StatusWindow::minimise(Ui& ui) {
  open(ui);
  ui.status_minimise();
}

void StatusWindow::restore(Ui& ui) {
  open(ui);
  ui.status_restore();
}

// With an 8 by 16 cell and rows 7 to 10, the height is (10 - 7 + 2) * 16 * 1.3 = 104.
StatusWindow::FrameRect StatusWindow::frame_rect(CharCell cell) const {
  FrameRect rect;
  if (top_ < 0) {
    rect.library_default = true;
    return rect;
  }
  rect.x = left_ * cell.width;
  rect.y = top_ * cell.height;
  rect.width = (right_ - left_) * cell.width;
  rect.height = static_cast<int>((bottom_ - top_ + 2) * cell.height * 1.3);
  return rect;
}

int StatusWindow::ask(Ui& ui, std::optional<std::string_view> prompt, std::string& buffer, int capacity) {
  open(ui);
  if (prompt) clear(ui);
  const std::string_view shown = prompt.value_or(std::string_view());
  std::string answer;
  bool answered = false;
  // The budget is tested as well because setting it to 0 does not empty a history already there.
  if (budget_ == 0 || history_.empty()) {
    answered = ui.ask_text(shown, buffer, false, answer);
  } else {
    std::string initial = buffer;
    while (true) {
      std::string typed;
      const Ui::PromptEnd end = ui.ask_text_or_history(shown, initial, typed);
      if (end == Ui::PromptEnd::kOk) {
        answer = std::move(typed);
        answered = true;
        break;
      }
      if (end != Ui::PromptEnd::kHistory) break;
      initial = typed.substr(0, kTypedTextLimit);
      ChoiceBar chooser(top_ + 1, left_ + 1);
      const int chosen = chooser.choose_from(ui, history_, kHistoryText);
      // Choices count from 1; on cancel the typed text stays as the default.
      if (chosen > 0) initial = history_[chosen - 1];
    }
  }
  if (!answered) return 0;
  // This comes before the cut and the move below, so the full answer is kept.
  if (!answer.empty() && answer.size() < budget_) remember(answer);
  if (capacity == -1) capacity = kDefaultCapacity;
  // One place is reserved, so a capacity of 10 keeps 9 characters; the floor of 1 keeps the
  // subtraction from going negative.
  if (capacity < 1) capacity = 1;
  if (answer.size() > static_cast<std::size_t>(capacity - 1)) answer.resize(capacity - 1);
  buffer = std::move(answer);
  return 1;
}

// Expects 0 < n < budget_, so emptying the history always makes enough room. With 990 used and a
// budget of 1000, a 20-character answer drops one 10-character entry and ends at exactly 1000.
void StatusWindow::remember(const std::string& answer) {
  const std::size_t n = answer.size();
  while (n + used_ > budget_ && !history_.empty()) {
    used_ = static_cast<uint16_t>(used_ - history_.back().size());
    history_.pop_back();
  }
  // Without memory for the copy the answer still goes to the caller; it is
  // only not remembered.
  try {
    history_.push_front(answer);
  } catch (const std::bad_alloc&) {
    return;
  }
  used_ = static_cast<uint16_t>(used_ + n);
}

StatusWindow& status_window() {
  static StatusWindow window(StatusWindow::kTitle, StatusWindow::kTopRow, StatusWindow::kLeftColumn,
                             StatusWindow::kBottomRow, StatusWindow::kRightColumn);
  return window;
}

}  // namespace tally
