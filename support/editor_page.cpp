/*
 * Keeps the flow layout of one form page and answers questions about it. Adding an item puts it at
 * next_x() on the current line and moves line_right_ to its right edge; new_line() records the gap
 * above the new line and resets that edge. Spacing therefore has to be set before the item or line
 * it should affect. Vertical positions are not stored but summed from the gaps on request.
 */
#include "support/editor_page.h"

#include <algorithm>
#include <utility>

namespace tally {

std::string_view button_caption(PageButton button) {
  switch (button) {
    case PageButton::kOk:
      return "OK";
    case PageButton::kCancel:
      return "Cancel";
    case PageButton::kOkPrevious:
      return "OK+Previous";
    case PageButton::kOkNext:
      return "OK+Next";
    case PageButton::kPageDown:
      return "Page down";
    case PageButton::kPageUp:
      return "Page up";
  }
  // Reached only by a value outside the enumerators, such as one cast from another number.
  return "";
}

std::string_view button_label(PageButton button) {
  switch (button) {
    case PageButton::kOk:
      return "&OK";
    case PageButton::kCancel:
      return "&Cancel";
    case PageButton::kOkPrevious:
      return "OK+&Previous";
    case PageButton::kOkNext:
      return "OK+&Next";
    case PageButton::kPageDown:
      return "Page &down";
    case PageButton::kPageUp:
      return "Page &up";
  }
  return "";
}

std::optional<PageButton> EditorPage::page_key_button(bool down) const {
  const PageButton page = down ? PageButton::kPageDown : PageButton::kPageUp;
  const PageButton record = down ? PageButton::kOkNext : PageButton::kOkPrevious;
  // Turning the page wins over leaving the record: with both kPageDown and kOkNext present,
  // PageDown answers kPageDown.
  if (has_button(page)) return page;
  if (has_button(record)) return record;
  return std::nullopt;
}

EditorPage::EditorPage(std::string title, int x, int y, int width, int height, CharCell cell)
    : title_(std::move(title)), x_(x), y_(y), width_(width), height_(height), cell_(cell) {}

bool EditorPage::has_button(PageButton button) const {
  return std::find(buttons_.begin(), buttons_.end(), button) != buttons_.end();
}

std::vector<PageItem*> EditorPage::entries() {
  std::vector<PageItem*> result;
  for (PageItem& item : items_) {
    if (item.kind == PageItem::Kind::kText) result.push_back(&item);
  }
  return result;
}

void EditorPage::new_line() {
  line_gaps_.push_back(vertical_spacing_);
  line_right_ = -1;
}

// With the default spacing of 2, a box 100 wide at x = 0 makes the next item start at 102. The
// mark for an empty line is -1 and not 0, because an empty message at x = 0 leaves a right edge of
// 0 and still counts as an item.
int EditorPage::next_x() const { return line_right_ < 0 ? 0 : line_right_ + horizontal_spacing_; }

PageItem& EditorPage::add_message(std::string_view text) {
  const int x = next_x();
  const int width = static_cast<int>(text.size()) * cell_.width;
  items_.push_back(PageItem{PageItem::Kind::kMessage, line_count() - 1, x, width, std::string(text)});
  line_right_ = x + width;
  return items_.back();
}

PageItem& EditorPage::add_text(int width) {
  const int x = next_x();
  items_.push_back(PageItem{PageItem::Kind::kText, line_count() - 1, x, width, std::string()});
  line_right_ = x + width;
  return items_.back();
}

int EditorPage::line_gap(int line) const {
  if (line < 0 || line >= line_count()) return 0;
  return line_gaps_[line];
}

int EditorPage::line_top(int line, int line_height) const {
  int top = 0;
  for (int l = 1; l <= line && l < line_count(); ++l) top += line_height + line_gaps_[l];
  return top;
}

}  // namespace tally
