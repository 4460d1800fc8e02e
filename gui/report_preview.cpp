/*
 * Shows a finished report in a modal window, one page at a time, and prints or copies it from
 * there. The opened pages live in the function that runs the dialog, and the window and the
 * printout only refer to them, so neither may outlast that call. Screen and sheet read the same
 * pages by zero-based index and pass each line through the same filter and font. Saving works from
 * the output file's path instead, not from the text on show.
 */
#include "gui/report_preview.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/print.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/wx_text.h"
#include "gui/wx_ui.h"
#include "report/report_pages.h"
#include "support/error_sink.h"

namespace tally::wx {

namespace {

// Lines of a page the window shows without scrolling; the rest of a page
// scrolls.
constexpr int kShownLines = 40;

// Being fixed pitch, the extent of a single "M" stands for every cell, which the sizes of both the
// window and the sheet rely on.
wxFont report_font() { return wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)); }

// One line as shown: through the table's code page, control characters
// (printer codes) left out.
wxString shown_line(const std::string& bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  // The filter works on bytes, before the code page is applied. Without the unsigned cast, bytes
  // from 0x80 up would be negative where char is signed and would be dropped: 0x0C 0x41 0xE9 must
  // give 0x41 0xE9.
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) kept.push_back(c);
  }
  return page_to_wx(kept, data_codepage());
}

// The pages for the desktop's printing: each report page on a sheet, the
// page's 80 columns and 66 lines scaled to fit within a margin.
class ReportPrintout : public wxPrintout {
 public:
  ReportPrintout(const ReportPages& pages, const wxString& title) : wxPrintout(title), pages_(pages) {}

  // The toolkit numbers pages from 1, ReportPages from 0. The lower bound is tested first, so a
  // negative number never reaches the unsigned cast.
  bool HasPage(int page) override { return page >= 1 && static_cast<std::size_t>(page) <= pages_.count(); }
  void GetPageInfo(int* min_page, int* max_page, int* from, int* to) override {
    *min_page = *from = 1;
    *max_page = *to = static_cast<int>(pages_.count());
  }
  bool OnPrintPage(int page) override {
    wxDC* dc = GetDC();
    if (dc == nullptr) return false;
    std::vector<std::string> lines;
    if (!pages_.page(static_cast<std::size_t>(page - 1), lines)) return false;
    dc->SetFont(report_font());
    dc->SetTextForeground(*wxBLACK);
    wxCoord width = 0, height = 0;
    // Measured after SetFont, since the extent depends on the font the context holds.
    dc->GetTextExtent("M", &width, &height);
    // Four columns and three lines of margin on each side.
    FitThisSizeToPage(wxSize((kReportPageColumns + 8) * width, (kReportPageLines + 6) * height));
    // Must follow the fit, which sets the scale and the origin this shifts. With a cell of 10 by
    // 20, the fitted area is 880 by 1440 and the text starts at 40, 60.
    OffsetLogicalOrigin(4 * width, 3 * height);
    // Lines past the page's length are not drawn, so they cannot run through the bottom margin.
    const std::size_t count = std::min<std::size_t>(lines.size(), kReportPageLines);
    for (std::size_t i = 0; i < count; ++i) dc->DrawText(shown_line(lines[i]), 0, static_cast<wxCoord>(i) * height);
    return true;
  }

 private:
  const ReportPages& pages_;
};

class PreviewDialog : public wxDialog {
 public:
  PreviewDialog(wxWindow* parent, const ReportPages& pages, const OutputGuard& guard)
      : wxDialog(parent, wxID_ANY, to_wx(report_preview_title(pages.path())), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        pages_(pages),
        guard_(guard) {
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    first_ = add_button(buttons, "&First", [this] { show(0); });
    previous_ = add_button(buttons, "&Previous", [this] { show(page_ > 0 ? page_ - 1 : 0); });
    next_ = add_button(buttons, "&Next", [this] { show(page_ + 1); });
    // With no pages the subtraction wraps to a huge index, but show() returns before using it.
    last_ = add_button(buttons, "&Last", [this] { show(pages_.count() - 1); });
    page_label_ = new wxStaticText(this, wxID_ANY, "");
    buttons->Add(page_label_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    buttons->AddStretchSpacer();
    add_button(buttons, "P&rint...", [this] { print(); });
    add_button(buttons, "&Save as...", [this] { save_as(); });
    // The cancel identifier: Escape closes too.
    auto* close = new wxButton(this, wxID_CANCEL, "&Close");
    buttons->Add(close, 0, wxALL, 4);
    SetEscapeId(wxID_CANCEL);

    text_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    text_->SetFont(report_font());
    const wxSize cell = text_->GetTextExtent("M");
    text_->SetMinSize(wxSize((kReportPageColumns + 4) * cell.GetWidth(), kShownLines * cell.GetHeight()));
    saved_ = new wxStaticText(this, wxID_ANY, "");

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(buttons, 0, wxEXPAND | wxALL, 4);
    column->Add(text_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    column->Add(saved_, 0, wxEXPAND | wxALL, 8);
    // Takes the minimum sizes set above as the window's smallest size, so they have to be set
    // first.
    SetSizerAndFit(column);

    // Needs every widget above to exist: it fills the text and the label and sets the state of
    // four buttons.
    show(0);
    CentreOnParent();
  }

 private:
  template <class Action>
  wxButton* add_button(wxBoxSizer* row, const char* label, Action action) {
    auto* button = new wxButton(this, wxID_ANY, label);
    button->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
    row->Add(button, 0, wxALL, 4);
    return button;
  }

  void show(std::size_t page) {
    if (pages_.count() == 0) return;
    // Requests past the end stay on the last page: with 3 pages, asking for index 3 gives 2.
    page_ = std::min(page, pages_.count() - 1);
    std::vector<std::string> lines;
    pages_.page(page_, lines);  // A page that cannot be read is reported and shows empty.
    wxString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += "\n";
      text += shown_line(lines[i]);
    }
    // Unlike SetValue, this sends no text-changed event.
    text_->ChangeValue(text);
    text_->SetInsertionPoint(0);
    page_label_->SetLabel(wxString::Format("Page %zu of %zu", page_ + 1, pages_.count()));
    first_->Enable(page_ > 0);
    previous_->Enable(page_ > 0);
    next_->Enable(page_ + 1 < pages_.count());
    // A button that goes disabled gives the keyboard to the text.
    wxWindow* focused = FindFocus();
    last_->Enable(page_ + 1 < pages_.count());
    if (focused != nullptr && !focused->IsEnabled()) text_->SetFocus();
    // The label's width changes with its numbers, so the row is laid out again.
    Layout();
  }

  void print() {
    static wxPrintDialogData print_data;  // The desktop's choices, kept for the run.
    wxPrinter printer(&print_data);
    ReportPrintout printout(pages_, to_wx(report_preview_title(pages_.path())));
    // Print also answers false when the user cancels; only a real printer error is reported, and
    // otherwise the dialog's choices are kept for the next time.
    if (!printer.Print(this, &printout, true) && wxPrinter::GetLastError() == wxPRINTER_ERROR)
      report(1, "Problem printing %s", pages_.path().c_str());
    else
      print_data = printer.GetPrintDialogData();
  }

  void save_as() {
    const std::filesystem::path shown(pages_.path());
    wxFileDialog chooser(this, "Save the report as", to_wx(shown.parent_path().string()),
                         to_wx(shown.filename().string()), "*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK) return;
    const std::string target = from_wx(chooser.GetPath());
    // Agreeing to overwrite in the chooser does not bypass the guard, which is still passed on.
    // The label changes only after a successful copy.
    if (save_report_copy(pages_.path(), target, guard_)) saved_->SetLabel(to_wx("Saved as " + target));
  }

  const ReportPages& pages_;
  const OutputGuard& guard_;
  // Zero-based; the label adds 1.
  std::size_t page_ = 0;
  wxButton* first_ = nullptr;
  wxButton* previous_ = nullptr;
  wxButton* next_ = nullptr;
  wxButton* last_ = nullptr;
  wxStaticText* page_label_ = nullptr;
  wxStaticText* saved_ = nullptr;
  wxTextCtrl* text_ = nullptr;
};

}  // namespace

std::string report_preview_title(const std::string& path) {
  return "Report preview - " + std::filesystem::path(path).filename().string();
}

void show_report_preview(wxWindow* parent, const std::string& path, const OutputGuard& guard) {
  ReportPages pages;
  if (!pages.open(path)) return;
  // Declared after the pages, so it is destroyed before them.
  PreviewDialog dialog(parent, pages, guard);
  dialog.ShowModal();
}

}  // namespace tally::wx
