// MainFrame: the program's one main window. It carries the four menus, an
// "&Edit" menu (gui/edit_menu.h), a "&Help" menu, the two panel lines and a status bar: a chosen menu item
// goes to the command frame (shell/command_frame.h), and what the frame
// answers decides whether the window is restored afterwards, a browse
// window shown, or the window destroyed ("&Quit"). After every command the
// title and the status bar show what is loaded.
//
// "&File" also holds "Recent &files": the definitions and tables opened
// last, kept in the user's configuration (wxConfigBase::Get, set up by
// Application). "&Help" > "&User's guide" shows the guide's HTML (made by
// the build, installed beside the program) in a help window of its own.
//
// Close requests of the window system (the close box, Alt+F4) are refused:
// "&Quit" is the only way out.
#ifndef TALLY_GUI_MAIN_FRAME_H_
#define TALLY_GUI_MAIN_FRAME_H_

#include <array>
#include <memory>

#include <wx/filehistory.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "shell/command_frame.h"

class wxHtmlHelpController;
class wxStaticText;

namespace tally::wx {

class BrowseFrame;

class MainFrame : public wxFrame {
 public:
  // The window at (0, 0), 640 x 150 pixels (room for the status bar's
  // four fields), titled kMainWindowTitle, with
  // its icon, menus and panel. `commands` runs the menu commands and must
  // outlive the window.
  explicit MainFrame(CommandFrame& commands);
  ~MainFrame() override;

  // Runs menu command `id` in the command frame, then restores the window
  // (un-minimised and shown), or destroys it after "&Quit". A command that
  // arrives while another one runs is dropped.
  void OnMenuCommand(int id);

  // The title names the loaded definition; the status bar shows its table,
  // the record count (and deleted count), the current index and the
  // current record; an open browse window shows the files as they are now.
  // Called after every command.
  void show_loaded();

  // The browse window, or nullptr when none is open.
  BrowseFrame* browse_window() const { return browse_.get(); }

 private:
  // How many files "Recent &files" lists.
  static constexpr int kRecentCount = 9;

  // What the window does once a command returns `outcome`: nothing, shows
  // itself (after opening the browse window), or ends.
  void after_command(CommandFrame::Outcome outcome);
  // Opens entry `entry` of the recent files; one no longer there is taken
  // off the list.
  void open_recent(std::size_t entry);
  // The file a load since the last look opened goes to the top of the
  // recent files.
  void note_opened();
  void save_recent();
  // Lays the status line out anew after its texts changed, widening the
  // window when the fields need more room than it has.
  void fit_status_line();
  // "&Help": "&About" and "&User's guide".
  void about();
  void users_guide();
  void open_browse();
  // The preview of the report the last command wrote.
  void show_report();
  // "&Edit" > "&Undo": the last change undone, then what is loaded shown.
  void undo();
  // The status line and the grid after what another program changed: at
  // each activation of the window and once a second.
  void follow_outside_changes();

  CommandFrame& commands_;
  wxWeakRef<BrowseFrame> browse_;
  // The status line: table, record counts, index, current record.
  std::array<wxStaticText*, 4> status_fields_{};  // Owned by the panel.
  wxWindow* panel_ = nullptr;                     // Owned by the window.
  wxTimer watch_;  // Fires follow_outside_changes.
  wxFileHistory recent_{kRecentCount, wxID_FILE1};
  wxMenu* recent_menu_ = nullptr;  // Owned by the menu bar.
  unsigned seen_loads_ = 0;        // CommandFrame::loads() at the last look.
  // The user's guide's help window, made on first use.
  std::unique_ptr<wxHtmlHelpController> help_;
};

}  // namespace tally::wx

#endif  // TALLY_GUI_MAIN_FRAME_H_
