// Application: tallywin's wx application object. OnInit builds the main
// window, hands the error sink to the message boxes, switches the prompt
// history on and loads the definition named by the first argument, if any;
// then the library's event loop delivers the menu commands.
#ifndef TALLY_GUI_APPLICATION_H_
#define TALLY_GUI_APPLICATION_H_

#include <memory>

#include <wx/app.h>

#include "shell/command_frame.h"
#include "gui/progress_dialog.h"
#include "gui/wx_ui.h"

namespace tally::wx {

class Application : public wxApp {
 public:
  // The program's arguments as the system gave them, bytes unchanged (the
  // library's own copy is converted to Unicode). Set by main before the
  // library starts; must outlive the application.
  static void set_arguments(int argc, char** argv);

  bool OnInit() override;
  // Uninstalls the progress display before it goes.
  int OnExit() override;

 private:
  // The Ui lives as long as the commands that use it.
  std::unique_ptr<WxUi> ui_;
  // Installed as the progress display for the whole run.
  std::unique_ptr<ProgressDialog> progress_;
  std::unique_ptr<CommandFrame> commands_;
};

}  // namespace tally::wx

#endif  // TALLY_GUI_APPLICATION_H_
