#include "gui/main_frame.h"

#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "shell/command_frame.h"
#include "shell/menu.h"
#include "gui/wx_text.h"

#include "gui/tally_icn.xpm"

namespace tally::wx {

namespace {

wxString from_view(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

MainFrame::MainFrame(CommandFrame& commands)
    : wxFrame(nullptr, wxID_ANY, from_view(kMainWindowTitle), wxPoint(0, 0), wxSize(400, 100),
              wxDEFAULT_FRAME_STYLE, "frame"),
      commands_(commands) {
  SetIcon(wxIcon(TALLY_ICN_xpm));

  auto* bar = new wxMenuBar;
  for (const Menu& menu : menus()) {
    auto* pull_down = new wxMenu;
    for (const MenuItem& item : menu.items) pull_down->Append(item.id, from_view(item.label));
    bar->Append(pull_down, from_view(menu.title));
  }
  SetMenuBar(bar);
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) { OnMenuCommand(event.GetId()); });

  auto* panel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(400, 300), 0, "panel");
  auto* lines = new wxBoxSizer(wxVERTICAL);
  lines->Add(new wxStaticText(panel, wxID_ANY, from_view(kPanelFirstLine), wxDefaultPosition,
                              wxDefaultSize, 0, "message"),
             0, wxLEFT | wxTOP, 4);
  lines->Add(new wxStaticText(panel, wxID_ANY, from_view(kPanelNotice), wxDefaultPosition,
                              wxDefaultSize, 0, "message"),
             0, wxLEFT | wxTOP, 4);
  panel->SetSizer(lines);

  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
  });
}

MainFrame::~MainFrame() = default;

void MainFrame::OnMenuCommand(int id) {
  switch (commands_.run_command(id)) {
    case CommandFrame::Outcome::kIgnored:
      return;
    case CommandFrame::Outcome::kRestoreWindow:
      if (IsIconized()) Iconize(false);
      Show();
      return;
    case CommandFrame::Outcome::kQuit:
      // The event loop ends with the main window; the process exit closes
      // the database's files.
      Destroy();
      return;
  }
}

}  // namespace tally::wx
