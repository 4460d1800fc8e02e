#include "gui/wx_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <wx/filename.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/time.h>
#include <wx/toplevel.h>

#include "gui/page_dialog.h"
#include "gui/structure_dialog.h"
#include "shell/status_window.h"
#include "gui/wx_text.h"
#include "db/database.h"
#include "dbf/codepage.h"
#include "shell/choice_bar.h"
#include "shell/command_frame.h"

namespace tally::wx {

namespace {

wxWeakRef<wxFrame> the_main_window;
const CommandFrame* the_commands = nullptr;

// The close box of a dialog is its "Cancel".
void close_as_cancel(wxCloseEvent& event) {
  auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject());
  if (dialog != nullptr && dialog->IsModal()) {
    dialog->EndModal(wxID_CANCEL);
    return;
  }
  event.Skip();
}

// The height of one line of a list in pixels: the text and the room GTK's
// list rows take around it.
int list_row_height(const wxWindow* list) { return list->GetCharHeight() + WxUi::kChoiceRowPadding; }

wxString cut_to(std::string_view message, std::size_t limit) {
  return to_wx(cut_text(message, limit), data_codepage());
}

// The prompt with a "History" button: a custom dialog, since the stock
// text dialog has no room for a third button.
class HistoryPrompt : public wxDialog {
 public:
  static constexpr int kFieldWidth = 320;

  HistoryPrompt(wxWindow* parent, const wxString& prompt, const wxString& initial, wxPoint position)
      : wxDialog(parent, wxID_ANY, to_wx(WxUi::kPromptCaption),
                 wxPoint(position.x < 0 ? 300 : position.x, position.y < 0 ? 300 : position.y),
                 wxSize(500, 160)) {
    SetClientSize(kFieldWidth, 160);
    // The close box ends the prompt as "Cancel" does (the outcome stays
    // kCancel).
    Bind(wxEVT_CLOSE_WINDOW, &close_as_cancel);

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString);
    label->SetLabelText(prompt);
    column->Add(label, 0, wxALL, 5);
    field_ = new wxTextCtrl(this, wxID_ANY, initial, wxDefaultPosition, wxSize(kFieldWidth, -1));
    column->Add(field_, 0, wxLEFT | wxRIGHT, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // "Cancel" carries the toolkit's cancel identifier so that Escape
    // presses it.
    auto* ok = new wxButton(this, wxID_OK, "OK");
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    auto* history = new wxButton(this, wxID_ANY, "History");
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end(PromptEnd::kOk); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end(PromptEnd::kCancel); });
    history->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end(PromptEnd::kHistory); });
    row->Add(ok, 0, wxRIGHT, 5);
    row->Add(cancel, 0, wxRIGHT, 5);
    row->Add(history, 0);
    column->Add(row, 0, wxALL, 5);
    SetSizerAndFit(column);
    ok->SetDefault();
    field_->SetFocus();
    CentreOnScreen();
    as_shown_ = field_->GetValue();
  }

  using PromptEnd = Ui::PromptEnd;

  PromptEnd outcome() const { return outcome_; }
  wxString value() const { return value_; }
  // What the field held before the user typed.
  const wxString& as_shown() const { return as_shown_; }

 private:
  void end(PromptEnd outcome) {
    outcome_ = outcome;
    value_ = field_->GetValue();
    EndModal(wxID_OK);
  }

  wxTextCtrl* field_;
  wxString as_shown_;
  wxString value_;
  PromptEnd outcome_ = PromptEnd::kCancel;  // A dialog ended without a button.
};

// Type-ahead for a list of `choices` (the texts behind its lines): a
// letter typed in the list selects the next line starting with it, letters
// typed in quick succession the line starting with them all (and when no
// line does, the next one starting with the last letter).
class TypeAhead {
 public:
  TypeAhead(wxListBoxBase* list, std::vector<std::string> choices) : list_(list), choices_(std::move(choices)) {
    list_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) { key(event); });
    list_->Bind(wxEVT_CHAR, [this](wxKeyEvent& event) { key(event); });
  }

 private:
  // Letters further apart than this start a new search.
  static constexpr long kPauseMilliseconds = 1000;

  void key(wxKeyEvent& event) {
    const wxChar typed = event.GetUnicodeKey();
    if (typed == WXK_NONE || typed <= ' ' || typed > '~' || event.HasAnyModifiers()) {
      event.Skip();
      return;
    }
    const long now = wxGetLocalTimeMillis().ToLong();
    if (now - last_ > kPauseMilliseconds) typed_.clear();
    last_ = now;
    typed_ += static_cast<char>(typed);
    const int current = list_->GetSelection();
    // One letter moves on from the line selected; more letters may keep it.
    const int from = typed_.size() == 1 ? current : current - 1;
    int found = next_typed_match(choices_, from < -1 ? -1 : from, typed_);
    // Letters that no line starts with: the last one alone starts anew.
    if (found < 0 && typed_.size() > 1) {
      typed_.erase(0, typed_.size() - 1);
      found = next_typed_match(choices_, current, typed_);
    }
    if (found >= 0) {
      list_->SetSelection(found);
      list_->EnsureVisible(found);
    }
  }

  wxListBoxBase* list_;
  std::vector<std::string> choices_;
  std::string typed_;
  long last_ = 0;
};

// The single-choice dialog: the prompt above the list, the list as tall as
// its choices (up to kChoiceRowsShown of them, a scroll bar beyond) and as
// wide as the longest, type-ahead in it. The stock function ignores the
// size it is given and fits the list to ten lines at most.
class ChoiceDialog : public wxSingleChoiceDialog {
 public:
  ChoiceDialog(wxWindow* parent, const wxString& message, const wxString& caption,
               const wxArrayString& shown, const std::vector<std::string>& choices)
      : wxSingleChoiceDialog(parent, message, caption, shown), type_ahead_(m_listbox, choices) {
    int widest = 0;
    for (const wxString& line : shown) widest = std::max(widest, m_listbox->GetTextExtent(line).x);
    const int rows = std::clamp(static_cast<int>(shown.size()), 1, WxUi::kChoiceRowsShown);
    const wxSize list_size(std::clamp(widest + WxUi::kChoiceListPadding, WxUi::kChoiceListWidth, WxUi::kChoiceListMaxWidth),
                           std::max(WxUi::kChoiceListHeight, rows * list_row_height(m_listbox) + WxUi::kChoiceListPadding));
    m_listbox->SetMinSize(list_size);
    m_listbox->SetMaxSize(list_size);
    m_listbox->SetSize(list_size);
    Bind(wxEVT_CLOSE_WINDOW, &close_as_cancel);
    GetSizer()->SetSizeHints(this);
    Fit();
    CentreOnScreen();
    // The arrow keys move in the list from the start.
    m_listbox->SetFocus();
  }

 private:
  TypeAhead type_ahead_;
};

// The "Select" chooser: a window of keys, paging and a key prefix. The
// outcome is set by the control that ends the dialog.
class KeyDialog : public wxDialog {
 public:
  KeyDialog(wxWindow* parent, const wxString& caption, const KeyWindow& window)
      : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    Bind(wxEVT_CLOSE_WINDOW, &close_as_cancel);
    auto* column = new wxBoxSizer(wxVERTICAL);
    if (!window.prompt.empty())
      column->Add(new wxStaticText(this, wxID_ANY, to_wx(window.prompt, data_codepage())), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    earlier_ = new wxButton(this, wxID_ANY, wxString::FromUTF8(kEarlierKeys.data(), kEarlierKeys.size()));
    earlier_->Enable(window.more_before);
    column->Add(earlier_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    wxArrayString shown;
    const std::vector<std::string>& lines = window.labels.size() == window.keys.size() ? window.labels : window.keys;
    shown.reserve(lines.size());
    for (const std::string& line : lines) shown.Add(page_to_wx(line, data_codepage()));
    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(WxUi::kKeyListWidth, WxUi::kKeyListHeight),
                          shown, wxLB_SINGLE);
    // As wide as the longest line (a key with its record), within bounds.
    int widest = 0;
    for (const wxString& line : shown) widest = std::max(widest, list_->GetTextExtent(line).x);
    list_->SetMinSize(wxSize(std::clamp(widest + WxUi::kChoiceListPadding, WxUi::kKeyListWidth, WxUi::kChoiceListMaxWidth),
                             WxUi::kKeyListHeight));
    if (window.current < window.keys.size()) list_->SetSelection(static_cast<int>(window.current));
    type_ahead_ = std::make_unique<TypeAhead>(list_, lines);
    column->Add(list_, 1, wxEXPAND | wxALL, 5);
    later_ = new wxButton(this, wxID_ANY, wxString::FromUTF8(kLaterKeys.data(), kLaterKeys.size()));
    later_->Enable(window.more_after);
    column->Add(later_, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* prefix_row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(kKeyPrefixPrompt.data(), kKeyPrefixPrompt.size()));
    prefix_row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    prefix_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    prefix_row->Add(prefix_, 1, wxRIGHT, 5);
    auto* go = new wxButton(this, wxID_ANY, "Go");
    prefix_row->Add(go, 0);
    column->Add(prefix_row, 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(ok, 0, wxRIGHT, 5);
    buttons->Add(cancel, 0);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizerAndFit(column);
    ok->SetDefault();

    const auto end_with = [this](KeyChoice::Kind kind) {
      choice_.kind = kind;
      EndModal(wxID_OK);
    };
    earlier_->Bind(wxEVT_BUTTON, [end_with](wxCommandEvent&) { end_with(KeyChoice::Kind::kEarlier); });
    later_->Bind(wxEVT_BUTTON, [end_with](wxCommandEvent&) { end_with(KeyChoice::Kind::kLater); });
    const auto choose_selected = [this, end_with] {
      if (list_->GetSelection() == wxNOT_FOUND) return;
      choice_.index = static_cast<std::size_t>(list_->GetSelection());
      end_with(KeyChoice::Kind::kChoose);
    };
    ok->Bind(wxEVT_BUTTON, [choose_selected](wxCommandEvent&) { choose_selected(); });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [choose_selected](wxCommandEvent&) { choose_selected(); });
    const auto go_to_prefix = [this, end_with] {
      // The typed start in the table's bytes; a character the code page
      // has no byte for leaves it as typed.
      const std::string typed = from_wx(prefix_->GetValue());
      std::string bytes;
      char32_t refused = 0;
      choice_.prefix = data_codepage().encode(typed, bytes, &refused) ? bytes : typed;
      end_with(KeyChoice::Kind::kPrefix);
    };
    go->Bind(wxEVT_BUTTON, [go_to_prefix](wxCommandEvent&) { go_to_prefix(); });
    prefix_->Bind(wxEVT_TEXT_ENTER, [go_to_prefix](wxCommandEvent&) { go_to_prefix(); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    CentreOnScreen();
    list_->SetFocus();
  }

  const KeyChoice& choice() const { return choice_; }

 private:
  wxButton* earlier_;
  wxButton* later_;
  wxListBox* list_;
  std::unique_ptr<TypeAhead> type_ahead_;
  wxTextCtrl* prefix_;
  KeyChoice choice_;  // kCancel unless a control ended the dialog.
};

}  // namespace

wxFrame* main_window() { return the_main_window.get(); }
void set_main_window(wxFrame* frame) { the_main_window = frame; }

void set_command_frame(const CommandFrame* commands) { the_commands = commands; }

const Codepage& data_codepage() {
  const Database* db = the_commands != nullptr ? the_commands->database() : nullptr;
  return db != nullptr && db->loaded() ? db->codepage() : Codepage::fallback();
}

namespace {

int boxes_shown = 0;


// Counts a message box for as long as it is up.
struct BoxShown {
  BoxShown() { ++boxes_shown; }
  ~BoxShown() { --boxes_shown; }
  BoxShown(const BoxShown&) = delete;
  BoxShown& operator=(const BoxShown&) = delete;
};

}  // namespace

int message_boxes_shown() { return boxes_shown; }

wxWindow* message_parent() {
  // The window the user works in: a message said about what the browse
  // window (or a record's page) asked for stands over it, and the keyboard
  // goes back there once it is read.
  for (wxWindow* window : wxTopLevelWindows) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(window);
    if (top != nullptr && top->IsShown() && top->IsActive() && !top->IsBeingDeleted()) return top;
  }
  return main_window();
}

void show_message(int /*code*/, std::string_view message) {
  const BoxShown shown;
  wxMessageBox(cut_to(message, kMessageLimit), to_wx(kMessageCaption), wxOK, message_parent(), 10, 30);
}

void show_startup_message(int /*code*/, std::string_view message) {
  constexpr std::size_t kStartupLimit = 1999;
  wxMessageBox(cut_to(message, kStartupLimit), "Error", wxOK, main_window());
}

void fatal_exit() {
  std::fputs("Fatal error: exiting\n", stderr);
  wxMessageBox("Fatal error: exiting", "Error", wxOK);
  std::exit(1);
}

bool WxUi::edit_fields(std::string_view caption, std::vector<FieldRow>& rows) {
  StructureDialog dialog(main_window(), to_wx(caption), rows);
  if (dialog.ShowModal() != wxID_OK) return false;
  rows = dialog.rows();
  return true;
}

int WxUi::choose(std::string_view caption, std::string_view prompt,
                 const std::vector<std::string>& choices) {
  wxArrayString shown;
  shown.reserve(choices.size());
  // Keys of an index, file names, "NO INDEX": table bytes are read through
  // the table's code page, valid UTF-8 (file names) as UTF-8.
  for (const std::string& c : choices) shown.Add(to_wx(c, data_codepage()));
  ChoiceDialog dialog(main_window(), to_wx(prompt), to_wx(caption), shown, choices);
  if (dialog.ShowModal() != wxID_OK) return 0;
  const int index = dialog.GetSelection();
  return index < 0 ? 0 : index + 1;
}

KeyChoice WxUi::choose_key(std::string_view caption, const KeyWindow& window) {
  KeyDialog dialog(main_window(), to_wx(caption), window);
  if (dialog.ShowModal() != wxID_OK) return KeyChoice{};
  return dialog.choice();
}

bool WxUi::ask_text(std::string_view prompt, std::string_view initial, bool /*with_history*/,
                    std::string& answer) {
  const ShownText loaded(initial);
  // The dialog itself rather than wxGetTextFromUser, which answers an empty
  // text for "Cancel" as for an empty answer.
  wxTextEntryDialog dialog(main_window(), to_wx(prompt), to_wx(kPromptCaption), loaded.text(),
                           wxTextEntryDialogStyle, prompt_position());
  dialog.Bind(wxEVT_CLOSE_WINDOW, &close_as_cancel);
  const wxString as_shown = dialog.GetValue();
  if (dialog.ShowModal() != wxID_OK) return false;
  answer = loaded.bytes_for(dialog.GetValue(), as_shown);
  return true;
}

Ui::PromptEnd WxUi::ask_text_or_history(std::string_view prompt, std::string_view initial,
                                        std::string& answer) {
  const ShownText loaded(initial);
  HistoryPrompt dialog(main_window(), to_wx(prompt), loaded.text(), prompt_position());
  dialog.ShowModal();
  if (dialog.outcome() != PromptEnd::kCancel)
    answer = loaded.bytes_for(dialog.value(), dialog.as_shown());
  return dialog.outcome();
}

bool WxUi::choose_file(std::string_view prompt, std::string_view pattern, bool save,
                       std::string& path) {
  const wxPoint at = prompt_position();
  // The dialog opens in the current directory, which "&Change working
  // directory" sets, as relative names resolve against it.
  // A file to be written is proposed by a real name, in its own folder
  // when it names one; the pattern only filters the list.
  wxString folder = wxGetCwd();
  wxString proposed;
  if (save && !path.empty()) {
    const wxFileName name(wxString::FromUTF8(path.data(), path.size()));
    proposed = name.GetFullName();
    if (name.IsAbsolute() || !name.GetPath().empty()) folder = name.GetPath(wxPATH_GET_VOLUME);
  }
  const wxString chosen =
      wxFileSelector(to_wx(prompt), folder, proposed, wxEmptyString, to_wx(pattern),
                     save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : 0, main_window(), at.x, at.y);
  if (chosen.empty()) return false;
  const wxScopedCharBuffer name = chosen.fn_str();
  path.assign(name.data(), name.length());
  return true;
}

void WxUi::message_box(std::string_view text, std::string_view caption) {
  const BoxShown shown;
  wxMessageBox(to_wx(text, data_codepage()), to_wx(caption.empty() ? kMessageCaption : caption), wxOK | wxCENTRE,
               message_parent());
}

wxTextCtrl* WxUi::status_text() {
  if (status_frame_ == nullptr) {
    const StatusWindow& model = status_window();
    const StatusWindow::FrameRect rect = model.frame_rect(char_cell());
    const wxPoint position = rect.library_default ? wxDefaultPosition : wxPoint(rect.x, rect.y);
    const wxSize size = rect.library_default ? wxDefaultSize : wxSize(rect.width, rect.height);
    auto* frame = new wxFrame(main_window(), wxID_ANY, to_wx(model.title()), position, size,
                              wxDEFAULT_FRAME_STYLE);
    // The close box hides the message window, as minimising it does; the
    // next command that writes to it shows it again.
    frame->Bind(wxEVT_CLOSE_WINDOW, [frame](wxCloseEvent& event) {
      if (!event.CanVeto()) {
        event.Skip();
        return;
      }
      event.Veto();
      frame->Hide();
    });
    // Read-only: the lines are the program's, not the user's.
    status_text_ = new wxTextCtrl(frame, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "textWindow");
    status_frame_ = frame;
  }
  return status_text_;
}

void WxUi::status_write(std::string_view text) {
  wxTextCtrl* window = status_text();
  // Closed by its close box, the window shows again with the next line.
  if (!status_frame_->IsShown()) status_frame_->Show();
  window->AppendText(to_wx(text, data_codepage()));
  // Long operations run without returning to the event loop: paint the
  // line now.
  status_frame_->Update();
}

void WxUi::status_clear() { status_text()->Clear(); }

void WxUi::status_minimise() {
  status_text();
  status_frame_->Iconize(true);
  status_frame_->Show();
}

void WxUi::status_restore() {
  status_text();
  if (status_frame_->IsIconized()) status_frame_->Iconize(false);
  status_frame_->Show();
}

CharCell WxUi::char_cell() const {
  if (!cell_measured_) {
    wxFrame* frame = main_window();
    if (frame == nullptr) return CharCell{0, 0};
    cell_ = CharCell{frame->GetCharWidth(), frame->GetCharHeight()};
    cell_measured_ = true;
  }
  return cell_;
}

wxPoint WxUi::prompt_position() const {
  const StatusWindow::FrameRect rect = status_window().frame_rect(char_cell());
  return rect.library_default ? wxDefaultPosition : wxPoint(rect.x, rect.y);
}

int WxUi::run_page(EditorPage& page) { return run_page_dialog(main_window(), page); }

}  // namespace tally::wx
