// The "&Edit" menu the main window and the browse window share, with its
// "&Undo" item (Ctrl+Z) whose label names what it undoes ("&Undo modify
// record 17") and which is greyed when nothing can be undone. The label is
// brought up to date each time the menu opens and after every command.
#ifndef TALLY_GUI_EDIT_MENU_H_
#define TALLY_GUI_EDIT_MENU_H_

#include <wx/event.h>

class wxFrame;
class wxMenu;
class wxMenuBar;

namespace tally {
class CommandFrame;
}

namespace tally::wx {

// The menu item's identifier.
inline constexpr int kUndoMenuId = wxID_UNDO;

// A new "&Edit" menu holding "&Undo"; the caller appends it to its bar.
wxMenu* make_edit_menu();

// Sets the "&Undo" item of `bar` (when it has one) from `commands`: its
// label with the accelerator, and enabled only when something can be
// undone.
void update_undo_item(wxMenuBar* bar, const CommandFrame& commands);

// Keeps `frame`'s "&Undo" item up to date as its menus open.
void follow_undo_item(wxFrame& frame, const CommandFrame& commands);

}  // namespace tally::wx

#endif  // TALLY_GUI_EDIT_MENU_H_
