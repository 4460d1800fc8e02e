// MainFrame: the program's one main window. It carries the four menus and
// the two panel lines and does nothing else: a chosen menu item goes to the
// command frame (shell/command_frame.h), and what the frame answers decides
// whether the window is restored afterwards or destroyed ("&Quit").
//
// Close requests of the window system (the close box, Alt+F4) are refused:
// "&Quit" is the only way out.
#ifndef TALLY_GUI_MAIN_FRAME_H_
#define TALLY_GUI_MAIN_FRAME_H_

#include <wx/frame.h>

namespace tally {
class CommandFrame;
}

namespace tally::wx {

class MainFrame : public wxFrame {
 public:
  // The window at (0, 0), 400 x 100 pixels, titled kMainWindowTitle, with
  // its icon, menus and panel. `commands` runs the menu commands and must
  // outlive the window.
  explicit MainFrame(CommandFrame& commands);
  ~MainFrame() override;

  // Runs menu command `id` in the command frame, then restores the window
  // (un-minimised and shown), or destroys it after "&Quit". A command that
  // arrives while another one runs is dropped.
  void OnMenuCommand(int id);

 private:
  CommandFrame& commands_;
};

}  // namespace tally::wx

#endif  // TALLY_GUI_MAIN_FRAME_H_
