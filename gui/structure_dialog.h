// The table editor of "Modify structure...": the table's fields in a grid
// (name, type, length, decimals) to edit in place, with "Add field" (a
// blank row at the end, the cursor on its name) and "Drop field" (the
// row under the cursor). The dialog only moves rows between the grid and
// the caller's vector; what the rows mean is the shell's.
#ifndef TALLY_GUI_STRUCTURE_DIALOG_H_
#define TALLY_GUI_STRUCTURE_DIALOG_H_

#include <vector>

#include <wx/dialog.h>
#include <wx/grid.h>

#include "support/ui.h"

namespace tally::wx {

class StructureDialog : public wxDialog {
 public:
  // The grid's columns.
  enum Column { kName = 0, kType, kLength, kDecimals, kColumns };

  StructureDialog(wxWindow* parent, const wxString& caption, const std::vector<FieldRow>& rows);

  // The rows as the user left them (after ShowModal answered wxID_OK).
  std::vector<FieldRow> rows() const;

 private:
  void add_row(const FieldRow& row);
  void on_add(wxCommandEvent& event);
  void on_drop(wxCommandEvent& event);
  void on_ok(wxCommandEvent& event);

  wxGrid* grid_;
  std::vector<int> sources_;  // Per grid row: FieldRow::source.
};

}  // namespace tally::wx

#endif  // TALLY_GUI_STRUCTURE_DIALOG_H_
