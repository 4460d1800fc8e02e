// StatusWindow: the "Tally message" window in which long operations write
// their progress lines ("Rebuilding indices...", "..OK"), and the text
// prompt with the history of earlier answers that every command's
// questions go through.
//
// The window's widgets are the Ui's: this object decides what is shown and
// when (Ui::status_write, status_clear, status_minimise, status_restore),
// and keeps what outlives a single dialog: whether the window exists yet,
// its place on the character grid and the prompt history.
//
// Prompt history: answers, most recent first, owned here and shared by
// every prompt of every command. Its budget bounds the total number of
// characters kept; 0 switches it off. An answer enters the history when
// its length n is 0 < n < budget; older entries are dropped from the end
// until the new one fits. Equal answers are not merged.
#ifndef TALLY_SHELL_STATUS_WINDOW_H_
#define TALLY_SHELL_STATUS_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "shell/choice_bar.h"
#include "support/ui.h"

namespace tally {

class StatusWindow {
 public:
  static constexpr std::string_view kTitle = "Tally message";
  // The window of the program: rows 7 to 10, columns 6 to 73.
  static constexpr int kTopRow = 7;
  static constexpr int kLeftColumn = 6;
  static constexpr int kBottomRow = 10;
  static constexpr int kRightColumn = 73;
  // The budget start-up gives the history.
  static constexpr uint16_t kHistoryBudget = 1000;
  // "History" keeps at most this much of the text typed so far.
  static constexpr std::size_t kTypedTextLimit = 235;
  // The capacity that ask() takes a capacity of -1 for.
  static constexpr int kDefaultCapacity = 60;
  // The chooser "History" shows the earlier answers in.
  static constexpr ChooserText kHistoryText{"Earlier answers", "Choose an earlier answer to use again:"};

  // The frame in pixels; `library_default` when the window takes the
  // library's own position and size (a negative top row).
  struct FrameRect {
    bool library_default = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // A window not yet created, with the history off (budget 0).
  StatusWindow(std::string_view title, int top, int left, int bottom, int right);
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Creates the window if it does not exist yet: the character cell is
  // measured from the Ui the first time. The window is not shown until the
  // first write, restore or minimise. Every operation below opens first.
  void open(Ui& ui);
  bool is_open() const { return open_; }

  // Empties the window's text.
  void clear(Ui& ui);
  // Brings the window back from minimised, then appends `text`.
  void write(Ui& ui, std::string_view text);
  void write_char(Ui& ui, char c);
  // write(text), then write_char('\n').
  void write_line(Ui& ui, std::string_view text);
  void minimise(Ui& ui);
  void restore(Ui& ui);

  // The text prompt. `buffer` carries the default text in and the answer
  // out. Opens the window and, when a prompt is given, clears it. While the
  // history is off or empty the Ui's plain text dialog is shown; otherwise
  // the prompt with "History", whose button offers the history in a
  // ChoiceBar one cell inside the window's top-left corner: the chosen
  // entry, or on cancel the text typed so far (at most kTypedTextLimit
  // characters), is the default of the prompt shown again.
  //
  // On "OK" stores at most capacity - 1 characters of the answer in
  // `buffer` (a capacity of -1 means kDefaultCapacity; one below 1 leaves
  // `buffer` empty) and answers 1; on cancel answers 0 and `buffer` keeps its
  // default. A confirmed answer enters the history as described above, cut
  // or not by the capacity: the history keeps what the user typed.
  int ask(Ui& ui, std::optional<std::string_view> prompt, std::string& buffer, int capacity);

  // Creates the history if there is none and sets its budget.
  void set_history_budget(uint16_t budget) { budget_ = budget; }
  uint16_t history_budget() const { return budget_; }
  // Most recent first.
  const std::deque<std::string>& history() const { return history_; }
  // The total length of the strings now in the history.
  uint16_t history_used() const { return used_; }

  const std::string& title() const { return title_; }
  int top() const { return top_; }
  int left() const { return left_; }
  int bottom() const { return bottom_; }
  int right() const { return right_; }
  // The cell measured when the window was opened; 0 by 0 before.
  CharCell cell() const { return cell_; }
  // Where the window stands for the character cell `cell`:
  //   x = left * w, y = top * h, width = (right - left) * w,
  //   height = (bottom - top + 2) * h * 1.3, truncated to whole pixels.
  FrameRect frame_rect(CharCell cell) const;

 private:
  void remember(const std::string& answer);

  std::string title_;
  int top_, left_, bottom_, right_;
  bool open_ = false;
  CharCell cell_{0, 0};
  std::deque<std::string> history_;
  uint16_t budget_ = 0;  // 0: no history is kept.
  uint16_t used_ = 0;
};

// The program's status window: kTitle over kTopRow, kLeftColumn,
// kBottomRow, kRightColumn; start-up switches its history on.
StatusWindow& status_window();

}  // namespace tally

#endif  // TALLY_SHELL_STATUS_WINDOW_H_
