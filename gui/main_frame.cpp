#include "gui/main_frame.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/log.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "db/database.h"
#include "report/run_report.h"
#include "gui/browse_frame.h"
#include "gui/report_preview.h"
#include "gui/edit_menu.h"
#include "gui/wx_text.h"
#include "gui/wx_ui.h"
#include "shell/command_frame.h"
#include "shell/loaded_summary.h"
#include "shell/menu.h"

#include "gui/tally_icn.xpm"

namespace tally::wx {

namespace {

wxString from_view(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

// The "&Help" menu's items, numbered apart from the commands.
constexpr int kAboutId = wxID_ABOUT;
constexpr int kGuideId = wxID_HELP;

constexpr std::string_view kHelpMenu = "&Help";
// Pixels either side of a status field's text.
constexpr int kStatusFieldGap = 8;
// "&File": the files opened last, kept in the user's configuration.
constexpr int kRecentMenuId = wxID_HIGHEST + 100;
constexpr std::string_view kRecentMenu = "Recent &files";
constexpr std::string_view kRecentConfigPath = "/RecentFiles";
constexpr std::string_view kAboutItem = "&About";
constexpr std::string_view kGuideItem = "&User's guide";
constexpr std::string_view kAboutCaption = "About Tallywin";
#ifndef TALLY_VERSION
#error "TALLY_VERSION comes from the project's version in CMakeLists.txt"
#endif
constexpr std::string_view kVersionLine = "Version " TALLY_VERSION;
// The help book scripts/render_guide.py writes beside the guide's pages.
constexpr std::string_view kGuideBook = "tallywin.hhp";
constexpr std::string_view kGuideTitleFormat = "Tallywin user's guide: %s";
// Room for the contents beside a page of 80 columns.
constexpr int kGuideWidth = 960;
constexpr int kGuideHeight = 720;
constexpr std::string_view kNoGuide = "The user's guide is not installed.";
// The licence of the whole project (LICENSE).
constexpr std::string_view kLicenceLine = "Licence: MIT";

// Where the user's guide (its HTML and help book) is looked for: installed
// beside the program (the documentation folder as seen from the program's
// own folder, wherever the package put both), in the build the program was
// made by, then at the build's install prefix.
std::vector<std::filesystem::path> guide_candidates() {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) out.push_back((program.parent_path() / TALLY_GUIDE_FROM_BINDIR).lexically_normal());
  out.emplace_back(TALLY_BUILD_GUIDE_DIR);
  out.emplace_back(TALLY_INSTALLED_GUIDE_DIR);
  return out;
}

// The guide's help book, or an empty path when none is found.
std::filesystem::path guide_book() {
  for (const std::filesystem::path& folder : guide_candidates()) {
    std::error_code error;
    const std::filesystem::path book = folder / kGuideBook;
    if (std::filesystem::is_regular_file(book, error)) return book;
  }
  return {};
}

// The folder holding `name`, made absolute against the working directory.
std::string folder_of(const std::string& name) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(name, error);
  return (error ? std::filesystem::path(name) : path).parent_path().string();
}

}  // namespace

MainFrame::MainFrame(CommandFrame& commands)
    : wxFrame(nullptr, wxID_ANY, from_view(kMainWindowTitle), wxPoint(0, 0), wxSize(640, 150),
              wxDEFAULT_FRAME_STYLE, "frame"),
      commands_(commands) {
  SetIcon(wxIcon(TALLY_ICN_xpm));

  auto* bar = new wxMenuBar;
  for (const Menu& menu : menus()) {
    auto* pull_down = new wxMenu;
    for (const MenuItem& item : menu.items) {
      // The files opened last stand above "&Quit".
      if (item.id == kQuit) {
        recent_menu_ = new wxMenu;
        pull_down->Append(kRecentMenuId, from_view(kRecentMenu), recent_menu_);
      }
      pull_down->Append(item.id, from_view(item.label));
    }
    bar->Append(pull_down, from_view(menu.title));
  }
  // "&Edit" after "&File", where desktop programs keep it.
  bar->Insert(1, make_edit_menu(), from_view(kEditMenu));
  auto* help = new wxMenu;
  help->Append(kAboutId, from_view(kAboutItem));
  help->Append(kGuideId, from_view(kGuideItem));
  bar->Append(help, from_view(kHelpMenu));
  SetMenuBar(bar);
  if (recent_menu_ != nullptr) {
    // Whole paths: the same name in two folders is two different files.
    recent_.SetMenuPathStyle(wxFH_PATH_SHOW_ALWAYS);
    recent_.UseMenu(recent_menu_);
    if (wxConfigBase* config = wxConfigBase::Get()) {
      config->SetPath(from_view(kRecentConfigPath));
      recent_.Load(*config);
      config->SetPath("/");
    }
    bar->Enable(kRecentMenuId, recent_.GetCount() > 0);
  }
  follow_undo_item(*this, commands_);
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    if (event.GetId() >= wxID_FILE1 && event.GetId() < wxID_FILE1 + kRecentCount)
      open_recent(static_cast<std::size_t>(event.GetId() - wxID_FILE1));
    else if (event.GetId() == kAboutId)
      about();
    else if (event.GetId() == kGuideId)
      users_guide();
    else if (event.GetId() == kUndoMenuId)
      undo();
    else
      OnMenuCommand(event.GetId());
  });

  auto* panel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(400, 300), 0, "panel");
  auto* lines = new wxBoxSizer(wxVERTICAL);
  lines->Add(new wxStaticText(panel, wxID_ANY, from_view(kPanelFirstLine), wxDefaultPosition,
                              wxDefaultSize, 0, "message"),
             0, wxLEFT | wxTOP, 4);
  lines->Add(new wxStaticText(panel, wxID_ANY, from_view(kPanelNotice), wxDefaultPosition,
                              wxDefaultSize, 0, "message"),
             0, wxLEFT | wxTOP, 4);
  // The status line: four labels along the window's foot, rather than the
  // toolkit's status bar, which GTK draws itself and does not show to the
  // accessibility bus.
  lines->AddStretchSpacer();
  lines->Add(new wxStaticLine(panel), 0, wxEXPAND | wxTOP, 2);
  // Each field is as wide as its text ("Record 679387 of 10000000" whole),
  // the fields apart by a gap; the window widens when they need more room.
  auto* status = new wxBoxSizer(wxHORIZONTAL);
  for (wxStaticText*& field : status_fields_) {
    field = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "status");
    status->Add(field, 0, wxLEFT | wxRIGHT, kStatusFieldGap);
  }
  lines->Add(status, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
  panel->SetSizer(lines);
  panel_ = panel;

  watch_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { follow_outside_changes(); });
  watch_.Start(1000);
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    if (event.GetActive()) follow_outside_changes();
    event.Skip();
  });

  // The close box is "&Quit": the same command, through the command frame.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (!event.CanVeto()) {
      Destroy();
      return;
    }
    event.Veto();
    OnMenuCommand(kQuit);
  });
}

MainFrame::~MainFrame() = default;

void MainFrame::OnMenuCommand(int id) { after_command(commands_.run_command(id)); }

void MainFrame::open_recent(std::size_t entry) {
  if (entry >= recent_.GetCount()) return;
  // The buffer may point into the string: both are kept.
  const wxString file = recent_.GetHistoryFile(entry);
  const wxScopedCharBuffer name = file.fn_str();
  bool missing = false;
  const CommandFrame::Outcome outcome = commands_.open_recent(std::string(name.data(), name.length()), missing);
  if (missing) {
    recent_.RemoveFileFromHistory(entry);
    save_recent();
  }
  after_command(outcome);
}

void MainFrame::note_opened() {
  if (commands_.loads() == seen_loads_) return;
  seen_loads_ = commands_.loads();
  if (recent_menu_ == nullptr || commands_.opened_name().empty()) return;
  recent_.AddFileToHistory(wxString(commands_.opened_name().c_str(), wxConvFile));
  save_recent();
}

void MainFrame::save_recent() {
  if (GetMenuBar() != nullptr) GetMenuBar()->Enable(kRecentMenuId, recent_.GetCount() > 0);
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return;
  config->SetPath(from_view(kRecentConfigPath));
  recent_.Save(*config);
  config->SetPath("/");
  config->Flush();
}

void MainFrame::after_command(CommandFrame::Outcome outcome) {
  switch (outcome) {
    case CommandFrame::Outcome::kIgnored:
      return;
    case CommandFrame::Outcome::kBrowse:
      open_browse();
      [[fallthrough]];
    case CommandFrame::Outcome::kShowReport:
      if (!commands_.report_written().empty()) show_report();
      [[fallthrough]];
    case CommandFrame::Outcome::kRestoreWindow:
      if (IsIconized()) Iconize(false);
      Show();
      show_loaded();
      return;
    case CommandFrame::Outcome::kQuit:
      // The event loop ends with the main window; the process exit closes
      // the database's files.
      Destroy();
      return;
  }
}

void MainFrame::undo() {
  if (commands_.undo() == CommandFrame::Outcome::kIgnored) return;
  show_loaded();
}

void MainFrame::show_loaded() {
  note_opened();
  update_undo_item(GetMenuBar(), commands_);
  const LoadedSummary summary = summarise(commands_);
  SetTitle(to_wx(summary.title));
  const std::string* texts[] = {&summary.table, &summary.records, &summary.index, &summary.record};
  for (std::size_t i = 0; i < status_fields_.size(); ++i) status_fields_[i]->SetLabel(to_wx(*texts[i]));
  fit_status_line();
  if (browse_) browse_->refresh();
}

void MainFrame::follow_outside_changes() {
  // Not while a dialog waits (a modal loop of its own runs): the command or
  // the window that shows it may be in the middle of reading the files.
  const wxEventLoopBase* running_loop = wxEventLoopBase::GetActive();
  if (wxTheApp == nullptr || running_loop == nullptr || running_loop != wxTheApp->GetMainLoop() ||
      message_boxes_shown() > 0)
    return;
  if (commands_.running() || !commands_.follow_outside_changes()) return;
  const LoadedSummary summary = summarise(commands_);
  SetTitle(to_wx(summary.title));
  const std::string* texts[] = {&summary.table, &summary.records, &summary.index, &summary.record};
  for (std::size_t i = 0; i < status_fields_.size(); ++i)
    if (status_fields_[i]->GetLabel() != to_wx(*texts[i])) status_fields_[i]->SetLabel(to_wx(*texts[i]));
  fit_status_line();
  if (browse_) browse_->follow_outside_changes();
}

void MainFrame::fit_status_line() {
  if (panel_ == nullptr || panel_->GetSizer() == nullptr) return;
  panel_->Layout();
  const int needed = panel_->GetSizer()->GetMinSize().x;
  const wxSize client = GetClientSize();
  if (needed > client.x) SetClientSize(needed, client.y);
}

void MainFrame::show_report() {
  // "Save as" never writes over the files the report read or the
  // database's own.
  OutputGuard guard;
  if (const Database* database = commands_.database(); database != nullptr && database->loaded())
    guard = report_guard(*database, commands_.names().report, commands_.names().criterion);
  show_report_preview(this, commands_.report_written(), guard);
}

void MainFrame::open_browse() {
  if (!browse_) browse_ = new BrowseFrame(this, commands_, [this] { show_loaded(); });
  browse_->Show();
  browse_->Raise();
}

void MainFrame::about() {
  std::string text(kMainWindowTitle);
  text += "\n";
  text += kVersionLine;
  text += "\n";
  text += kPanelNotice;
  text += "\n";
  text += kLicenceLine;
  text += "\n\nWorking directory: " + std::string(wxGetCwd().fn_str());
  if (commands_.definition_loaded()) {
    text += "\nDefinition: " + commands_.header_name() + " in " + folder_of(commands_.header_name());
    const Database& db = *commands_.database();
    text += "\nTable: " + db.table_name() + " in " + folder_of(db.table_name());
  }
  const std::filesystem::path book = guide_book();
  if (!book.empty()) text += "\nUser's guide: " + book.parent_path().string();
  wxMessageBox(to_wx(text), from_view(kAboutCaption), wxOK | wxCENTRE, this);
}

void MainFrame::users_guide() {
  // The guide in a help window of the program's own (contents, index,
  // search, links between pages): no browser is needed.
  if (!help_) {
    const std::filesystem::path book = guide_book();
    auto help = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE, this);
    help->SetTitleFormat(from_view(kGuideTitleFormat));
    // The toolkit's own complaints about a book go to the log, not to a
    // box of their own: the one message below says what is wrong.
    const wxLogNull quiet;
    if (book.empty() || !help->AddBook(wxFileName(wxString::FromUTF8(book.string())), false)) {
      wxMessageBox(from_view(kNoGuide), from_view(kAboutCaption), wxOK | wxCENTRE, this);
      return;
    }
    help_ = std::move(help);
    help_->DisplayContents();
    if (wxFrame* frame = help_->GetFrame()) frame->SetSize(wxSize(kGuideWidth, kGuideHeight));
    return;
  }
  help_->DisplayContents();
}

}  // namespace tally::wx
