// One page of the record editor's form, as a model without widgets: its
// title and frame in pixels, its row of buttons, and the items the field
// editors placed on it (prompts and entry boxes) at absolute positions.
//
// The page reproduces the flow layout of a panel: items go from left to
// right in lines; each new item follows the previous one on its line after
// the current horizontal spacing, the first item of a line starts at x = 0,
// and a new line starts below the previous one after the current vertical
// spacing. Line 0 holds the buttons; the field lines follow. The record
// editor steers that flow so that the items land on the character grid.
//
// A Ui shows the page (Ui::run_page): it draws the buttons, the prompts and
// the entry boxes, lets the user edit the entry texts, writes the texts back
// into the items and answers the PageButton pressed. The window system's
// close request is refused: a page is left only through its buttons.
#ifndef TALLY_SUPPORT_EDITOR_PAGE_H_
#define TALLY_SUPPORT_EDITOR_PAGE_H_

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ui.h"

namespace tally {

// The buttons of a page, numbered as Ui::run_page answers them.
enum class PageButton : int {
  kOk = 0,
  kCancel = 1,
  kOkPrevious = 2,
  kOkNext = 3,
  kPageDown = 4,
  kPageUp = 5,
};

// "OK", "Cancel", "OK+Previous", "OK+Next", "Page down", "Page up".
std::string_view button_caption(PageButton button);
// The caption with its mnemonic marked by '&' (Alt and the letter press
// the button): "&OK", "&Cancel", "OK+&Previous", "OK+&Next", "Page &down",
// "Page &up". The six letters differ, so no two buttons of a page share one
// (the prompts of a page carry none).
std::string_view button_label(PageButton button);

// One item placed on a page.
struct PageItem {
  enum class Kind {
    kMessage,  // static text (a prompt, or the one blank that starts a line)
    kText,     // one-line entry box; `text` is its value
  };

  Kind kind;
  int line;   // 1 is the first line below the buttons.
  int x;      // Pixels from the page's left edge.
  int width;  // Pixels.
  // A message's text, or the entry box's value: the editor loads it before
  // the page is shown and reads it back after a confirming button.
  std::string text;
  // An entry box: the characters it shows at once (its field's visible
  // width), so that a Ui drawing it in a fixed-pitch font can size it to
  // show them all; 0 when unknown.
  int columns = 0;
  // An entry box whose value the operation replaces (a calculated field):
  // shown, not editable. Set by the editor before each run.
  bool read_only = false;
  // An entry box of several lines (a memo's text, with word wrap and a
  // scroll bar) when above 1; `text` then holds lines ended by '\n'.
  int rows = 1;
};

class EditorPage {
 public:
  // The page's labels and buttons use an 11-point fixed-pitch (teletype)
  // font of normal style and weight, not underlined.
  static constexpr int kFontPoints = 11;
  // The spacing between items on a line, and before the first field line.
  static constexpr int kItemSpacing = 2;

  // A hidden page with no buttons or items. `cell` is the character cell the
  // placement was measured with; a message item is as wide as its text in
  // cells.
  EditorPage(std::string title, int x, int y, int width, int height, CharCell cell);
  EditorPage(const EditorPage&) = delete;
  EditorPage& operator=(const EditorPage&) = delete;

  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }
  // The entry box that gets the keyboard when the page is shown (one of
  // entries(), e.g. a field just refused); nullptr: the first editable one.
  PageItem* focus() const { return focus_; }
  void set_focus(PageItem* item) { focus_ = item; }
  // The dialog's frame in pixels.
  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }
  CharCell cell() const { return cell_; }

  // In the order they stand on line 0.
  const std::vector<PageButton>& buttons() const { return buttons_; }
  bool has_button(PageButton button) const;
  void add_button(PageButton button) { buttons_.push_back(button); }
  // The button the PageDown key (`down`) or PageUp key presses: the next or
  // previous page of the form where there is one, else, at the form's last
  // or first page, "OK+Next" or "OK+Previous" (the record is kept and the
  // next or previous one shown, as the buttons do). None when the page has
  // neither.
  std::optional<PageButton> page_key_button(bool down) const;

  // Every item in the order it was added. References stay valid while the
  // page lives (items are never removed).
  const std::deque<PageItem>& items() const { return items_; }
  std::deque<PageItem>& items() { return items_; }
  // The entry boxes alone, in the order they were added (the Ui's tab order).
  std::vector<PageItem*> entries();

  // --- The flow. Spacing values are pixels.
  void set_horizontal_spacing(int pixels) { horizontal_spacing_ = pixels; }
  void set_vertical_spacing(int pixels) { vertical_spacing_ = pixels; }
  int horizontal_spacing() const { return horizontal_spacing_; }
  // Starts a new line below the current one after the current vertical
  // spacing.
  void new_line();
  // Where the next item would start on the current line.
  int next_x() const;
  // Adds a static text; it is text.size() cells wide.
  PageItem& add_message(std::string_view text);
  // Adds an empty entry box `width` pixels wide.
  PageItem& add_text(int width);

  // Lines: 0 (buttons) up to line_count() - 1.
  int line_count() const { return static_cast<int>(line_gaps_.size()); }
  // Vertical spacing in pixels above `line` (0 for line 0).
  int line_gap(int line) const;
  // Top of `line` in pixels when every line is `line_height` pixels high.
  int line_top(int line, int line_height) const;

 private:
  std::string title_;
  PageItem* focus_ = nullptr;  // set_focus's item, owned by items_
  int x_, y_, width_, height_;
  CharCell cell_;
  std::vector<PageButton> buttons_;
  std::deque<PageItem> items_;
  std::vector<int> line_gaps_{0};  // Gap above each line; line 0 has none.
  int horizontal_spacing_ = kItemSpacing;
  int vertical_spacing_ = 0;
  int line_right_ = -1;  // Right edge of the current line's last item; -1 none.
};

}  // namespace tally

#endif  // TALLY_SUPPORT_EDITOR_PAGE_H_
