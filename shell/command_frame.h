// The command frame: the program's state that lives from start-up to exit
// (the one Database, the definition's name, the file names the commands
// remember) and the frame in which every menu command runs.
//
// A command runs as a conversation with the user through the Ui (file
// dialogs, text prompts, ChoiceBars, the record editor's pages) followed by
// calls into the database, report and transfer layers. The frame drops a
// command that arrives while another one runs (a menu chosen from inside a
// modal dialog of the first), clears the error sink's last code, refuses
// the commands that need a definition while none is loaded ("No header
// loaded", code 1), runs the command, and tells the window layer what to do
// afterwards. Every failure is reported where it happens; commands only
// withhold their "..OK" status lines.
//
// A definition stays loaded from one command to the next, possibly for
// hours, while other programs may use the same table. So the table's lock
// is held only while a command runs (dialogs included): a command that
// needs the definition takes it (Database::begin_command; exclusive for the
// commands that change records or indices, shared for the others), which
// also reads again what another program changed since the last command,
// and every command lets it go when it ends. When another program holds it
// the command says so ("... is in use by another program") and offers to
// try again; cancelled, it does nothing.
#ifndef TALLY_SHELL_COMMAND_FRAME_H_
#define TALLY_SHELL_COMMAND_FRAME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error_sink.h"
#include "support/file_lock.h"
#include "shell/status_window.h"
#include "support/ui.h"

namespace tally {

class Database;

// The Edit menu of the main window and of the browse window, and its item
// that undoes the last change (Ctrl+Z).
inline constexpr std::string_view kEditMenu = "&Edit";
inline constexpr std::string_view kUndoItem = "&Undo";

// The file names the commands keep from one command to the next. They are
// never offered back: every file dialog starts from its kind's pattern.
struct RememberedNames {
  std::string report;         // the report file (.rep)
  std::string report_output;  // where the report was written
  std::string criterion;      // the selection criterion file (.sel)
  std::string sdf_import;     // the SDF file imported from
  std::string csv_import;     // the CSV file imported from
  std::string dbf_import;     // the table imported from
  std::string export_name;    // the SDF file or table exported to
};

// What lives from start-up to exit.
struct ShellState {
  // Made by the first load of a definition (or by "&DBF from header") and
  // reused for every later one; never destroyed while the program runs.
  std::unique_ptr<Database> database;
  // The name of the current definition file, as the user gave it (any
  // length).
  std::string header_name;
  RememberedNames names;
  // The definition or table the user last opened ("&Load header", the
  // command line, a recent file), absolute; and how many loads succeeded,
  // so that the window can tell a new one.
  std::string opened_name;
  unsigned loads = 0;
  // The report output the command wrote in full, as an absolute name, when
  // it is a file that can be shown again; empty otherwise.
  std::string report_written;
};

class CommandFrame {
 public:
  // What the window layer does once run_command returns.
  enum class Outcome {
    kIgnored,        // another command was running: nothing happened
    kRestoreWindow,  // un-minimise and show the main window
    kQuit,           // destroy the main window, which ends the program
    kBrowse,         // "&Browse records" with a definition loaded: show
                     // the browse window, then restore the main window
    kShowReport,     // a report ran to its end: show its output
                     // (report_written()), then restore the main window
  };

  // What a browse window asks for one record of the loaded table.
  enum class RecordAction {
    kModify,    // the record form, as "&Modify records" shows it
    kDelete,    // the form as the confirmation, then the record deleted
    kUndelete,  // the form as the confirmation, then the record live
  };

  // A frame whose dialogs go through `ui` and whose progress lines go to
  // `status`; both must outlive it. The record operations show the record
  // editor's pages through `ui` too.
  CommandFrame(Ui& ui, StatusWindow& status);
  CommandFrame(const CommandFrame&) = delete;
  CommandFrame& operator=(const CommandFrame&) = delete;
  ~CommandFrame();

  // Start-up, once the main window exists: switches the error sink out of
  // fatal mode (installing `display` as its display handler when one is
  // given), switches the prompt history on, and when there is an argument
  // after the program's name (argv[1]; further ones are ignored) loads it
  // as "&Load header" does: its folder becomes the working directory.
  void start(int argc, const char* const argv[], DisplayHandler display = nullptr);

  // Runs the menu command `id` (shell/menu.h). An identifier that is no
  // command does nothing.
  Outcome run_command(int id);

  // Opens `path`, an entry of the window's recent files, as "&Load header"
  // loads a chosen file (a definition, or a table through its definition),
  // as a command of its own: kIgnored while another command runs. A file
  // that is no longer there is said so (kRecentGone, code 2) and `missing`
  // set, for the window to take it off its list.
  Outcome open_recent(const std::string& path, bool& missing);
  static constexpr const char* kRecentGone = "%s is no longer there: it is taken off the recent files";

  // Runs `action` on record `record` of the loaded table as a command of
  // its own: dropped while another command runs (kIgnored), refused with
  // "No header loaded" without a definition, the last code cleared first.
  // The record goes through the record operations, so indices and
  // calculated fields stay consistent; the current index then stands on
  // it. A deleted record is not modified (its entries are gone): it is
  // reported as "Record %u is deleted: undelete it to change it" (code 0),
  // as are a deleted record asked to be deleted ("Record %u is deleted
  // already") and a live one asked to be undeleted ("Record %u is not
  // deleted"). Answers kRestoreWindow once run.
  Outcome run_record_action(RecordAction action, std::uint32_t record);
  // A cell of a browse window typed over: `text` (UTF-8, as typed into the
  // form's box of table field `field`) goes into record `record` by the
  // form's rules, as a command of its own (kIgnored while another runs).
  // A text the rules refuse shows the form's message ("Data editor
  // message") and changes nothing; a deleted record is not modified, as
  // in run_record_action; otherwise the modify calculations are applied
  // and the record written through the record changes, when any byte
  // changed.
  Outcome run_cell_edit(std::uint32_t record, int field, const std::string& text);

  // "&Undo" in the Edit menus: undoes the last change the database kept
  // (Database::undo) as a command of its own, under the table's lock
  // exclusive; refused with "No header loaded" without a definition and
  // with "Nothing to undo" when nothing can be undone. kIgnored while
  // another command runs, else kRestoreWindow.
  Outcome undo();
  // The item's label naming what it undoes ("&Undo modify record 17",
  // "&Undo import"), or kUndoItem alone when nothing can be undone, which
  // is when can_undo() is false and the item is greyed.
  std::string undo_label() const;
  bool can_undo() const;

  // Between commands: reads again what another program changed in the
  // loaded table since the last command (its record count, a table or index
  // file put in place anew), so that the window's status line and grid
  // follow it. A table another program holds is left for later without a
  // word; one whose layout changed is reported and unloaded, as at the next
  // command. True when the files were read.
  bool follow_outside_changes();

  bool running() const { return running_; }
  // The database exists and its definition is loaded.
  bool definition_loaded() const;
  Database* database() const { return state_.database.get(); }
  const std::string& header_name() const { return state_.header_name; }
  const RememberedNames& names() const { return state_.names; }
  const std::string& opened_name() const { return state_.opened_name; }
  unsigned loads() const { return state_.loads; }
  // The output of the report the last command wrote (kShowReport).
  const std::string& report_written() const { return state_.report_written; }

 private:
  // The frame around every command: the guard, the command's working
  // state, the cleared last code and cached file contents, and the
  // definition check when `needs_definition`, and then the table's lock in
  // `mode` for the length of the command.
  template <typename Body>
  bool run_framed(bool needs_definition, LockMode mode, Body body);
  // Takes the table's lock for a command; while another program holds it,
  // offers "Try again" and "Cancel" (caption "Table in use") after the
  // message. False when the command must not run.
  bool lock_for_command(LockMode mode);

  Ui& ui_;
  StatusWindow& status_;
  ShellState state_;
  bool running_ = false;  // Is a command between its start and its end?
  // The files' sizes and times at the last follow_outside_changes.
  std::vector<std::uint64_t> last_seen_;
};

}  // namespace tally

#endif  // TALLY_SHELL_COMMAND_FRAME_H_
