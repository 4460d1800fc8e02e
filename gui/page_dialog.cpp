#include "gui/page_dialog.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/wx_ui.h"
#include "support/editor_page.h"
#include "gui/wx_text.h"

namespace tally::wx {

namespace {

// Room between the dialog's edges and its widgets.
constexpr int kMargin = 4;

// A widget of the page and the item it shows.
struct Placed {
  wxWindow* window;
  const PageItem* item;
  int width;  // An entry box's width in pixels; the item's for a prompt.
};

// An entry box, the bytes it was loaded with and what it held then.
struct Entry {
  wxTextCtrl* control;
  PageItem* item;
  ShownText loaded;
  wxString as_shown;
};

// A prompt's size from its own font: GTK answers a best size for the font
// the label was created with, not the one it was given since.
wxSize best_size(const Placed& p) {
  wxSize size = p.window->GetBestSize();
  if (p.item->kind == PageItem::Kind::kMessage) {
    const wxSize text = p.window->GetTextExtent(static_cast<wxStaticText*>(p.window)->GetLabelText());
    size.x = std::max(size.x, text.x);
    size.y = std::max(size.y, text.y);
  }
  // A box of several lines is as high as they are.
  if (p.item->rows > 1) size.y = std::max(size.y, p.window->GetMinSize().y);
  return size;
}

class PageDialog : public wxDialog {
 public:
  explicit PageDialog(wxWindow* parent, EditorPage& page)
      : wxDialog(parent, wxID_ANY, to_wx(page.title()), wxPoint(page.x(), page.y()),
                 wxSize(page.width(), page.height()), wxDEFAULT_DIALOG_STYLE, "dialogBox") {
    wxFont* font = wxTheFontList->FindOrCreateFont(EditorPage::kFontPoints, wxFONTFAMILY_TELETYPE,
                                                   wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
    // The close box is "Cancel": nothing of the page is kept.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { press(PageButton::kCancel); });
    // PageDown and PageUp turn the form's pages, and past its ends go on to
    // the next or previous record (EditorPage::page_key_button); in a memo's
    // box of several lines they scroll its text.
    Bind(wxEVT_CHAR_HOOK, [this, &page](wxKeyEvent& event) {
      const int code = event.GetKeyCode();
      const bool down = code == WXK_PAGEDOWN || code == WXK_NUMPAD_PAGEDOWN;
      const bool up = code == WXK_PAGEUP || code == WXK_NUMPAD_PAGEUP;
      // dynamic_cast, not wxDynamicCast: that macro casts to the class before
      // it checks the class, undefined for a window of another class.
      auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
      const std::optional<PageButton> button =
          (down || up) && !event.HasAnyModifiers() && !(text != nullptr && text->IsMultiLine())
              ? page.page_key_button(down)
              : std::nullopt;
      if (button)
        press(*button);
      else
        event.Skip();
    });

    // Line 0: the buttons, in the page's order, side by side.
    std::vector<wxButton*> buttons;
    for (PageButton b : page.buttons()) {
      // "Cancel" carries the toolkit's cancel identifier so that Escape
      // presses it.
      const int id = b == PageButton::kCancel ? wxID_CANCEL : wxID_HIGHEST + 1 + static_cast<int>(b);
      auto* button = new wxButton(this, id, wxString::FromUTF8(button_label(b).data(), button_label(b).size()));
      if (font != nullptr) button->SetFont(*font);
      button->Bind(wxEVT_BUTTON, [this, b](wxCommandEvent&) { press(b); });
      buttons.push_back(button);
      // Return in an entry box confirms the page.
      if (b == PageButton::kOk) button->SetDefault();
    }

    // The items, in the order they were added: prompts as static texts,
    // entry boxes as one-line text fields as wide as the page says.
    std::vector<Placed> placed;
    for (PageItem& item : page.items()) {
      if (item.kind == PageItem::Kind::kMessage) {
        auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString);
        if (font != nullptr) label->SetFont(*font);
        label->SetLabelText(to_wx(item.text, data_codepage()));  // No mnemonics in a prompt.
        placed.push_back({label, &item, item.width});
      } else {
        ShownText loaded(item.text);
        // A memo's box holds several lines, wrapped at words, with a
        // scroll bar for the lines it cannot show.
        const bool lines = item.rows > 1;
        auto* control = new wxTextCtrl(this, wxID_ANY, loaded.text(), wxDefaultPosition,
                                       wxSize(std::max(item.width, 1), -1),
                                       (item.read_only ? wxTE_READONLY : 0) |
                                           (lines ? wxTE_MULTILINE | wxTE_WORDWRAP | wxVSCROLL : 0));
        if (font != nullptr) control->SetFont(*font);
        if (lines) {
          const int line_height = control->GetCharHeight();
          const wxSize frame = control->GetSizeFromTextSize(0, 0);
          control->SetMinSize(wxSize(std::max(item.width, 1), item.rows * line_height + frame.y));
        }
        // A calculated field's value is replaced by the operation: shown
        // greyed, not editable, and left out of the Tab order.
        if (item.read_only) {
          control->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
          control->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
          control->DisableFocusFromKeyboard();
        }
        entries_.push_back(Entry{control, &item, loaded, control->GetValue()});
        // In the fixed-pitch font every character of the visible width
        // shows: the box is that many cells wide, plus its frame.
        int width = std::max(item.width, 1);
        if (item.columns > 0) {
          const int frame = control->GetSizeFromTextSize(0).x;
          width = std::max(width, control->GetTextExtent(wxString('W', item.columns)).x + frame);
        }
        placed.push_back({control, &item, width});
      }
    }

    // Each line is as high as its tallest widget.
    std::vector<int> heights(std::max(page.line_count(), 1), 0);
    for (wxButton* button : buttons) heights[0] = std::max(heights[0], button->GetBestSize().y);
    for (const Placed& p : placed) {
      const int line = std::clamp(p.item->line, 0, static_cast<int>(heights.size()) - 1);
      heights[line] = std::max(heights[line], best_size(p).y);
    }
    std::vector<int> tops(heights.size(), kMargin);
    for (std::size_t l = 1; l < heights.size(); ++l)
      tops[l] = tops[l - 1] + heights[l - 1] + page.line_gap(static_cast<int>(l));

    int right = 0;
    int bottom = 0;
    int x = kMargin;
    for (wxButton* button : buttons) {
      const wxSize size = button->GetBestSize();
      button->SetSize(x, tops[0], size.x, size.y);
      x += size.x + EditorPage::kItemSpacing;
      right = std::max(right, x);
      bottom = std::max(bottom, tops[0] + size.y);
    }
    // The page's positions come from the main window's character cell, but
    // its prompts are drawn in the wider fixed-pitch font. A prompt that
    // leads an entry box therefore ends where the page lets it end, so that
    // the entry boxes keep their columns; nothing starts before the end of
    // the item to its left.
    int line_right = -1;  // Right edge of the line's last widget; -1 none.
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const Placed& p = placed[i];
      const int line = std::clamp(p.item->line, 0, static_cast<int>(heights.size()) - 1);
      if (i == 0 || placed[i - 1].item->line != p.item->line) line_right = -1;
      wxSize size = best_size(p);
      int x = p.item->x;
      if (p.item->kind == PageItem::Kind::kText) {
        size.x = p.width;
      } else if (i + 1 < placed.size() && placed[i + 1].item->line == p.item->line &&
                 placed[i + 1].item->kind == PageItem::Kind::kText) {
        x = std::max(0, p.item->x + p.item->width - size.x);
      }
      if (line_right >= 0) x = std::max(x, line_right + EditorPage::kItemSpacing);
      // Widgets of one line share its middle.
      const int y = tops[line] + (heights[line] - size.y) / 2;
      p.window->SetSize(kMargin + x, y, size.x, size.y);
      // The blank that starts a line only holds the flow's place.
      if (p.item->kind == PageItem::Kind::kText ||
          p.item->text.find_first_not_of(' ') != std::string::npos)
        line_right = x + size.x;
      right = std::max(right, kMargin + x + size.x);
      bottom = std::max(bottom, y + size.y);
    }

    const wxSize client = GetClientSize();
    const wxSize needed(right + kMargin, bottom + kMargin);
    if (needed.x > client.x || needed.y > client.y)
      SetClientSize(std::max(client.x, needed.x), std::max(client.y, needed.y));

    // Where the page says. GTK drops the position a dialog was created
    // with once it maps the window, so it is given again once shown.
    const wxPoint at(page.x(), page.y());
    Move(at);
    Bind(wxEVT_SHOW, [this, at](wxShowEvent& event) {
      event.Skip();
      if (event.IsShown()) CallAfter([this, at] { Move(at); });
    });

    // The page's own choice (a field just refused), else the first field
    // that can be edited.
    auto editable = std::find_if(entries_.begin(), entries_.end(), [&page](const Entry& e) {
      return e.item == page.focus() && !e.item->read_only;
    });
    if (editable == entries_.end())
      editable = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.item->read_only; });
    if (editable != entries_.end())
      editable->control->SetFocus();
    else if (!buttons.empty())
      buttons.front()->SetFocus();
  }

  PageButton pressed() const { return pressed_; }

 private:
  void press(PageButton button) {
    pressed_ = button;
    for (Entry& e : entries_) e.item->text = e.loaded.bytes_for(e.control->GetValue(), e.as_shown);
    EndModal(wxID_OK);
  }

  std::vector<Entry> entries_;
  PageButton pressed_ = PageButton::kCancel;
};

}  // namespace

int run_page_dialog(wxWindow* parent, EditorPage& page) {
  PageDialog dialog(parent, page);
  dialog.ShowModal();
  return static_cast<int>(dialog.pressed());
}

}  // namespace tally::wx
