#include "gui/application.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/image.h>

#include "support/error_sink.h"
#include "support/parallel.h"
#include "shell/status_window.h"
#include "gui/main_frame.h"

namespace tally::wx {

namespace {

int the_argc = 0;
char** the_argv = nullptr;

// The library's debug checks go to stderr: a check that fails must not
// stop the program behind a dialog of its own.
void print_assert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
  std::fprintf(stderr, "wx check failed: %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
               line, static_cast<const char*>(function.utf8_str()),
               static_cast<const char*>(condition.utf8_str()), static_cast<const char*>(message.utf8_str()));
}

// tallywin/tallywin.conf in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), the folder made when missing.
std::string user_config_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder = xdg != nullptr && xdg[0] == '/' ? std::filesystem::path(xdg)
                                 : std::filesystem::path(home != nullptr ? home : ".") / ".config";
  folder /= "tallywin";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return (folder / "tallywin.conf").string();
}

}  // namespace

void Application::set_arguments(int argc, char** argv) {
  the_argc = argc;
  the_argv = argv;
}

bool Application::OnInit() {
  // Numbers are formatted and scanned in the C locale, whatever the
  // environment, the toolkit or a library it loads makes of the locale.
  std::setlocale(LC_NUMERIC, "C");
  wxSetAssertHandler(&print_assert);
  // How many cores a job may use, as for tally (tests and benchmarks
  // compare one with many); what is shown never depends on it.
  if (const char* workers = std::getenv("TALLY_WORKERS"); workers != nullptr && *workers != '\0')
    set_worker_count(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));
  // The guide's pages show PNG pictures.
  wxInitAllImageHandlers();
  // Until start-up ends every report is shown under "Error" and ends the
  // program.
  error_sink().set_display_handler(&show_startup_message);
  error_sink().set_fatal_hook(&fatal_exit);
  error_sink().set_fatal(true);

  // The user's configuration (the recent files; the guide window's place).
  delete wxConfigBase::Set(new wxFileConfig("tallywin", wxEmptyString, wxString(user_config_file().c_str(), wxConvFile),
                                            wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
  ui_ = std::make_unique<WxUi>();
  progress_ = std::make_unique<ProgressDialog>();
  set_progress_display(progress_.get());
  commands_ = std::make_unique<CommandFrame>(*ui_, status_window());
  set_command_frame(commands_.get());
  auto* frame = new MainFrame(*commands_);
  set_main_window(frame);
  SetTopWindow(frame);

  // Fatal mode off, show_message installed, history on, and the definition
  // named on the command line loaded before the window is first shown.
  commands_->start(the_argc, the_argv, &show_message);
  error_sink().set_fatal_hook(nullptr);

  frame->show_loaded();
  frame->Show();
  return true;
}

int Application::OnExit() {
  set_progress_display(nullptr);
  delete wxConfigBase::Set(nullptr);
  return wxApp::OnExit();
}

}  // namespace tally::wx

wxIMPLEMENT_APP_NO_MAIN(tally::wx::Application);

int main(int argc, char** argv) {
  // Answered before the toolkit starts, so that they need no display.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: tallywin [DEFINITION.hdc | TABLE.dbf]\n"
                "Opens the Tallywin window, loading the definition file when one is named.\n"
                "A table opens through the definition of its name beside it, written first when there is none.\n"
                "tallywin --version prints the version; tally runs the same operations without a window.\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tallywin %s\n", TALLY_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  tally::wx::Application::set_arguments(argc, argv);
  return wxEntry(argc, argv);
}
