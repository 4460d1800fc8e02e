#include "gui/main_frame.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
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
constexpr std::string_view kAboutItem = "&About";
constexpr std::string_view kGuideItem = "&User's guide";
constexpr std::string_view kAboutCaption = "About Tallywin";
#ifndef TALLY_VERSION
#error "TALLY_VERSION comes from the project's version in CMakeLists.txt"
#endif
constexpr std::string_view kVersionLine = "Version " TALLY_VERSION;
// The licence of the whole project (LICENSE).
constexpr std::string_view kLicenceLine = "Licence: MIT";

// Where the user's guide is looked for: installed beside the program (the
// documentation folder as seen from the program's own folder, wherever the
// package put both), at the build's install prefix, then in the source tree
// the program was built from.
std::vector<std::filesystem::path> guide_candidates() {
  std::vector<std::filesystem::path> out;
#ifdef TALLY_DOCS_FROM_BINDIR
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) out.push_back((program.parent_path() / TALLY_DOCS_FROM_BINDIR).lexically_normal());
#endif
#ifdef TALLY_INSTALLED_DOCS_DIR
  out.emplace_back(TALLY_INSTALLED_DOCS_DIR);
#endif
#ifdef TALLY_SOURCE_DOCS_DIR
  out.emplace_back(TALLY_SOURCE_DOCS_DIR);
#endif
  return out;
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
    for (const MenuItem& item : menu.items) pull_down->Append(item.id, from_view(item.label));
    bar->Append(pull_down, from_view(menu.title));
  }
  // "&Edit" after "&File", where desktop programs keep it.
  bar->Insert(1, make_edit_menu(), from_view(kEditMenu));
  auto* help = new wxMenu;
  help->Append(kAboutId, from_view(kAboutItem));
  help->Append(kGuideId, from_view(kGuideItem));
  bar->Append(help, from_view(kHelpMenu));
  SetMenuBar(bar);
  follow_undo_item(*this, commands_);
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    if (event.GetId() == kAboutId)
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
  auto* status = new wxBoxSizer(wxHORIZONTAL);
  for (wxStaticText*& field : status_fields_) {
    field = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE, "status");
    status->Add(field, 1, wxLEFT | wxRIGHT, 4);
  }
  lines->Add(status, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
  panel->SetSizer(lines);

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

void MainFrame::OnMenuCommand(int id) {
  switch (commands_.run_command(id)) {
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
  update_undo_item(GetMenuBar(), commands_);
  const LoadedSummary summary = summarise(commands_);
  SetTitle(to_wx(summary.title));
  const std::string* texts[] = {&summary.table, &summary.records, &summary.index, &summary.record};
  for (std::size_t i = 0; i < status_fields_.size(); ++i) status_fields_[i]->SetLabel(to_wx(*texts[i]));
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
  if (browse_) browse_->follow_outside_changes();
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
  for (const std::filesystem::path& guide : guide_candidates()) {
    std::error_code error;
    if (std::filesystem::is_directory(guide, error)) {
      text += "\nUser's guide: " + guide.string();
      break;
    }
  }
  wxMessageBox(to_wx(text), from_view(kAboutCaption), wxOK | wxCENTRE, this);
}

void MainFrame::users_guide() {
  for (const std::filesystem::path& guide : guide_candidates()) {
    std::error_code error;
    if (!std::filesystem::is_directory(guide, error)) continue;
    std::filesystem::path page = guide / "index.html";
    if (!std::filesystem::exists(page, error)) page = guide / "README.md";
    if (!std::filesystem::exists(page, error)) page = guide;
    wxLaunchDefaultBrowser("file://" + wxString::FromUTF8(page.string()));
    return;
  }
  wxMessageBox("The user's guide is not installed.", from_view(kAboutCaption), wxOK | wxCENTRE, this);
}

}  // namespace tally::wx
