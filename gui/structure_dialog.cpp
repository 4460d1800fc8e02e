#include "gui/structure_dialog.h"

#include <cstdlib>

#include <wx/button.h>
#include <wx/sizer.h>

#include "gui/wx_text.h"

namespace tally::wx {

namespace {

// A new field's type and length until the user types others.
constexpr char kNewType = 'C';
constexpr int kNewLength = 10;

// The column widths, in characters of the grid's font.
constexpr int kColumnChars[StructureDialog::kColumns] = {14, 6, 8, 10};

int number_of(const wxString& text) { return std::atoi(from_wx(text.Strip(wxString::both)).c_str()); }

}  // namespace

StructureDialog::StructureDialog(wxWindow* parent, const wxString& caption, const std::vector<FieldRow>& rows)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_CANCEL); });
  grid_ = new wxGrid(this, wxID_ANY);
  grid_->CreateGrid(0, kColumns);
  grid_->SetColLabelValue(kName, "Name");
  grid_->SetColLabelValue(kType, "Type");
  grid_->SetColLabelValue(kLength, "Length");
  grid_->SetColLabelValue(kDecimals, "Decimals");
  grid_->HideRowLabels();
  const int width = grid_->GetCharWidth();
  for (int c = 0; c < kColumns; ++c) grid_->SetColSize(c, width * kColumnChars[c] + 8);
  // Tab moves along the row, as in a form.
  grid_->SetTabBehaviour(wxGrid::Tab_Wrap);

  for (const FieldRow& row : rows) add_row(row);
  grid_->SetMinSize(wxSize(grid_->GetColSize(0) + grid_->GetColSize(1) + grid_->GetColSize(2) +
                               grid_->GetColSize(3) + 24,
                           grid_->GetDefaultRowSize() * 14));

  auto* add = new wxButton(this, wxID_ANY, "&Add field");
  auto* drop = new wxButton(this, wxID_ANY, "&Drop field");
  auto* ok = new wxButton(this, wxID_OK, "OK");
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  add->Bind(wxEVT_BUTTON, &StructureDialog::on_add, this);
  drop->Bind(wxEVT_BUTTON, &StructureDialog::on_drop, this);
  ok->Bind(wxEVT_BUTTON, &StructureDialog::on_ok, this);
  SetEscapeId(wxID_CANCEL);
  // The buttons' mnemonics wherever the focus is: in the grid, Alt and a
  // letter would otherwise start typing into the cell under the cursor.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetModifiers() == wxMOD_ALT) {
      wxCommandEvent pressed;
      const int key = event.GetKeyCode();
      if (key == 'A' || key == 'a') return on_add(pressed);
      if (key == 'D' || key == 'd') return on_drop(pressed);
    }
    event.Skip();
  });

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  for (wxButton* button : {add, drop, ok, cancel}) buttons->Add(button, 0, wxALL, 5);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grid_, 1, wxEXPAND | wxALL, 5);
  column->Add(buttons, 0, wxALIGN_CENTRE);
  SetSizerAndFit(column);
  CentreOnScreen();
  // The keys go to the buttons first (Tab reaches the grid): a letter
  // typed with Alt for a button's mnemonic then starts no edit of a cell.
  add->SetFocus();
}

void StructureDialog::add_row(const FieldRow& row) {
  const int r = grid_->GetNumberRows();
  grid_->AppendRows(1);
  grid_->SetCellValue(r, kName, to_wx(row.name));
  grid_->SetCellValue(r, kType, wxString(1, static_cast<wxChar>(static_cast<unsigned char>(row.type))));
  grid_->SetCellValue(r, kLength, wxString::Format("%d", row.length));
  grid_->SetCellValue(r, kDecimals, wxString::Format("%d", row.decimals));
  // A memo field keeps its type and shape: only its name is the user's.
  if (row.type == 'M') {
    for (int c = kType; c < kColumns; ++c) grid_->SetReadOnly(r, c);
  }
  sources_.push_back(row.source);
}

void StructureDialog::on_add(wxCommandEvent&) {
  grid_->DisableCellEditControl();
  add_row({"", kNewType, kNewLength, 0, -1});
  // Once the key or click that pressed the button is done with: the grid,
  // its cursor on the new row's name.
  CallAfter([this] {
    const int r = grid_->GetNumberRows() - 1;
    if (r < 0) return;
    grid_->DisableCellEditControl();
    grid_->SetGridCursor(r, kName);
    grid_->MakeCellVisible(r, kName);
    grid_->SetFocus();
  });
}

void StructureDialog::on_drop(wxCommandEvent&) {
  grid_->DisableCellEditControl();
  const int r = grid_->GetGridCursorRow();
  if (r < 0 || r >= grid_->GetNumberRows()) return;
  grid_->DeleteRows(r, 1);
  sources_.erase(sources_.begin() + r);
  grid_->SetFocus();
}

void StructureDialog::on_ok(wxCommandEvent&) {
  // A cell still being typed in counts as typed.
  grid_->DisableCellEditControl();
  EndModal(wxID_OK);
}

std::vector<FieldRow> StructureDialog::rows() const {
  std::vector<FieldRow> out;
  for (int r = 0; r < grid_->GetNumberRows(); ++r) {
    FieldRow row;
    row.name = from_wx(grid_->GetCellValue(r, kName).Strip(wxString::both));
    const std::string type = from_wx(grid_->GetCellValue(r, kType).Strip(wxString::both));
    row.type = type.empty() ? kNewType : type[0];
    if (row.type >= 'a' && row.type <= 'z') row.type = static_cast<char>(row.type - 'a' + 'A');
    row.length = number_of(grid_->GetCellValue(r, kLength));
    row.decimals = number_of(grid_->GetCellValue(r, kDecimals));
    row.source = sources_[static_cast<std::size_t>(r)];
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tally::wx
