// BrowseFrame: "&Browse records", the loaded table as a grid in a window of
// its own. One row per record in the order of the current index (record
// order without one), the definition's prompts as column headers and its
// fields as columns, the record number as the row's label ("*" before a
// deleted one). The rows come from shell/browse_rows.h through a virtual
// wxGrid table: only the rows on the screen are ever read.
//
// Above the grid: "Key" (typing jumps to the nearest key of the current
// index; in record order, to the record number), "Filter" (a selection
// criterion, applied with Return; the empty text shows every record),
// "Hide deleted" (in record order: in index order deleted records have no
// entries, so no rows), the row count, and the buttons "Open", "Delete",
// "Undelete", and the "&Edit" menu with "&Undo" (gui/edit_menu.h), "&Copy"
// and "&Find". Return opens the current row's record in the record form;
// Delete deletes it after the form's confirmation. F2 or a double click
// opens a cell, whose text goes into the record by the form's rules. A
// click on a column's header sorts by it (again: descending; a third
// time: the natural order again). Copy (Ctrl+C) puts the selected rows or
// cells on the clipboard; Find (Ctrl+F) goes to the Key box. Each change
// goes through the command frame, which runs the record operations.
//
// The window never waits on the table: key jumps are made once typing
// pauses (the newest text replaces the one pending), the index order is
// learnt on a thread of its own from the moment the rows are read (every
// core; a key typed before that shows its record and the rows around it at
// once, the count line saying "record N, its row being counted" until the
// row number is known), and a filter or an in-memory sort runs on threads of its own
// (a criterion that reads beyond its record in slices on idle time), the
// window looking at them on a short timer and showing the progress, the count
// found so far and a Cancel button (Escape) under the grid, which is
// greyed and takes no click or key until the new rows are there
// (shell/browse_rows.h). A command stops those threads before it runs and
// they start again afterwards (support/background_readers.h); nothing of
// the grid's work runs while a command does (its dialogs run nested event
// loops).
//
// The window follows the database: the main window calls refresh() after
// every command, and the grid then shows what the files now hold.
#ifndef TALLY_GUI_BROWSE_FRAME_H_
#define TALLY_GUI_BROWSE_FRAME_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "support/progress.h"

#include "shell/command_frame.h"

class wxButton;
class wxCheckBox;
class wxGauge;
class wxGrid;
class wxIdleEvent;
class wxStaticText;
class wxTextCtrl;

namespace tally {
class BrowseRows;
class Table;
}

namespace tally::wx {

class BrowseTable;

class BrowseFrame : public wxFrame {
 public:
  static constexpr const char* kTitlePrefix = "Browse ";

  // A browse window over the definition `commands` has loaded, titled
  // "Browse " and the table's name. `after_action` runs after each record
  // action (the main window refreshes what it shows); both must outlive the
  // window.
  BrowseFrame(wxWindow* parent, CommandFrame& commands, std::function<void()> after_action);
  ~BrowseFrame() override;

  // Shows what the files hold now: the rows again when the files were
  // written, the columns again after another definition was loaded, and
  // the database's current record selected. Closes the window when no
  // definition is loaded any more.
  void refresh();
  // The rows again when another program changed the files, keeping the
  // row the user stands on; for the main window's watch between commands.
  void follow_outside_changes();

  // The grid's row count and the memory its rows hold (for the benchmark
  // and the status line).
  std::uint32_t row_count() const;
  std::size_t memory_held() const;

 private:
  // The progress of the rows' jobs, shown under the grid; Cancel or
  // Escape makes update() answer false.
  class JobProgress : public ProgressDisplay {
   public:
    explicit JobProgress(BrowseFrame& frame) : frame_(frame) {}
    void start(std::string_view what, std::uint64_t total) override;
    bool update(std::uint64_t done, std::uint64_t total) override;
    void finish() override {}
    bool cancel_asked = false;

   private:
    BrowseFrame& frame_;
  };

  void rebuild();
  void show_count();
  void select_row(long long row);
  void act(CommandFrame::RecordAction action);
  void on_key_text();
  void on_filter();
  void on_idle(wxIdleEvent& event);
  // More idle time wanted: at once for work on this thread, by the poll
  // timer while threads of the rows work.
  void ask_again(wxIdleEvent& event);
  void on_header_click(int col);
  void on_copy();
  // Runs the job a slice; true while it runs.
  bool run_job_slice();
  // The grid live or stale (a job runs) as the rows are.
  void show_job_state();
  // The columns as wide as their text, widened to fill the window.
  void fit_columns();
  // The rows again after the order or the count changed.
  void rows_changed();
  std::string table_bytes(const wxString& typed) const;

  CommandFrame& commands_;
  std::function<void()> after_action_;
  std::unique_ptr<BrowseRows> rows_;
  const Table* table_ = nullptr;  // The table the columns were made for.
  BrowseTable* table_model_ = nullptr;  // Owned by grid_.
  wxGrid* grid_ = nullptr;
  wxTextCtrl* key_ = nullptr;
  wxTextCtrl* filter_ = nullptr;
  wxCheckBox* hide_deleted_ = nullptr;
  wxStaticText* count_ = nullptr;
  wxGauge* gauge_ = nullptr;
  wxButton* cancel_ = nullptr;
  std::vector<wxButton*> record_buttons_;  // Open, Delete, Undelete.
  JobProgress progress_{*this};
  bool key_pending_ = false;  // A typed key waits for the jump.
  bool open_asked_ = false;   // F2 or a double click asked for the cell editor.
  bool key_not_yet_ = false;  // Its row is being learnt.
  std::string status_job_;     // What the job line says.
  wxTimer poll_timer_{this};   // Wakes the idle time while threads work.
};

}  // namespace tally::wx

#endif  // TALLY_GUI_BROWSE_FRAME_H_
