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
// "Undelete", and the "&Edit" menu with "&Undo" (gui/edit_menu.h). Return
// or a double click opens the current row's record in
// the record form; Delete deletes it after the form's confirmation. Each
// goes through the command frame, which runs the record operations.
//
// The window follows the database: the main window calls refresh() after
// every command, and the grid then shows what the files now hold.
#ifndef TALLY_GUI_BROWSE_FRAME_H_
#define TALLY_GUI_BROWSE_FRAME_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "shell/command_frame.h"

class wxCheckBox;
class wxGrid;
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
  void rebuild();
  void show_count();
  void select_row(long long row);
  void act(CommandFrame::RecordAction action);
  void on_key_text();
  void on_filter();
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
};

}  // namespace tally::wx

#endif  // TALLY_GUI_BROWSE_FRAME_H_
