#include "gui/edit_menu.h"

#include <string>

#include <wx/frame.h>
#include <wx/menu.h>

#include "shell/command_frame.h"

namespace tally::wx {

namespace {

// The item's text: the label, then the accelerator after a tab, which the
// toolkit shows at the right and binds to the key.
wxString item_text(const std::string& label) { return wxString::FromUTF8(label) + "\tCtrl+Z"; }

}  // namespace

wxMenu* make_edit_menu() {
  auto* menu = new wxMenu;
  menu->Append(kUndoMenuId, item_text(std::string(kUndoItem)));
  menu->Enable(kUndoMenuId, false);
  return menu;
}

void update_undo_item(wxMenuBar* bar, const CommandFrame& commands) {
  if (bar == nullptr) return;
  wxMenuItem* item = bar->FindItem(kUndoMenuId);
  if (item == nullptr) return;
  const wxString text = item_text(commands.undo_label());
  if (item->GetItemLabel() != text) item->SetItemLabel(text);
  const bool enabled = commands.can_undo();
  if (item->IsEnabled() != enabled) item->Enable(enabled);
}

void follow_undo_item(wxFrame& frame, const CommandFrame& commands) {
  frame.Bind(wxEVT_MENU_OPEN, [&frame, &commands](wxMenuEvent& event) {
    update_undo_item(frame.GetMenuBar(), commands);
    event.Skip();
  });
}

}  // namespace tally::wx
