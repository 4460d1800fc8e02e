#include "gui/browse_frame.h"

#include <algorithm>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/table.h"
#include "editor/field_editor.h"
#include "editor/record_editor.h"
#include "gui/edit_menu.h"
#include "gui/wx_text.h"
#include "shell/browse_rows.h"
#include "support/error_sink.h"

namespace tally::wx {

namespace {

// The walk of the index that showing the current record may cost when the
// window opens or refreshes (some 50 ms on ten million keys); beyond it the
// grid opens at its first row.
constexpr std::size_t kSelectWalkBudget = 20000;

// Columns are as wide as their field, within these bounds (characters).
constexpr int kNarrowestColumn = 4;
constexpr int kWidestColumn = 40;

wxString from_view(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

// One column of the grid: a field of the table under its prompt.
struct BrowseColumn {
  int field;        // Table field number.
  wxString header;  // The prompt, or the field name without one.
  int width;        // Characters.
  bool date;        // A "D" field: YYYYMMDD shown as dd/mm/yyyy.
};

// A date field's bytes as the grid shows them: dd/mm/yyyy for eight digits,
// anything else (blanks, a damaged date) as stored.
bool show_date(std::string_view bytes, std::string& out) {
  if (bytes.size() != 8) return false;
  for (char c : bytes)
    if (c < '0' || c > '9') return false;
  out.assign(bytes.substr(6, 2)).append("/").append(bytes.substr(4, 2)).append("/").append(bytes.substr(0, 4));
  return true;
}

// The virtual table behind the grid: every value is asked of the rows when
// the grid paints it.
class BrowseTable : public wxGridTableBase {
 public:
  BrowseTable(BrowseRows& rows, std::vector<BrowseColumn> columns, const Codepage& codepage)
      : rows_(rows), columns_(std::move(columns)), codepage_(codepage), shown_rows_(rows.row_count()) {}

  int GetNumberRows() override { return static_cast<int>(shown_rows_); }
  int GetNumberCols() override { return static_cast<int>(columns_.size()); }
  wxString GetValue(int row, int col) override {
    if (row < 0 || col < 0 || col >= GetNumberCols()) return wxString();
    // As the field's codec shows it: no NUL or binary byte, empty markers
    // blank.
    const std::string bytes = rows_.field_shown(static_cast<std::uint32_t>(row), columns_[col].field);
    utf8_.clear();
    if (!columns_[col].date || !show_date(bytes, utf8_)) codepage_.decode(bytes, utf8_);
    return wxString::FromUTF8(utf8_.data(), utf8_.size());
  }
  void SetValue(int, int, const wxString&) override {}  // The grid is read-only.
  bool IsEmptyCell(int, int) override { return false; }
  wxString GetRowLabelValue(int row) override {
    const std::uint32_t record = rows_.record_at(static_cast<std::uint32_t>(row));
    if (record == 0) return wxString();
    return wxString::Format(rows_.is_deleted(static_cast<std::uint32_t>(row)) ? "*%u" : "%u", record);
  }
  wxString GetColLabelValue(int col) override {
    return col >= 0 && col < GetNumberCols() ? columns_[col].header : wxString();
  }

  const std::vector<BrowseColumn>& columns() const { return columns_; }

  // Tells the grid that the rows' count changed since it was last told.
  void sync_row_count() {
    const std::uint32_t now = rows_.row_count();
    if (GetView() == nullptr || now == shown_rows_) return;
    if (now > shown_rows_) {
      const std::uint32_t added = now - shown_rows_;
      shown_rows_ = now;
      wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, static_cast<int>(added));
      GetView()->ProcessTableMessage(message);
    } else {
      const std::uint32_t removed = shown_rows_ - now;
      shown_rows_ = now;
      wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, static_cast<int>(now),
                                 static_cast<int>(removed));
      GetView()->ProcessTableMessage(message);
    }
  }

 private:
  BrowseRows& rows_;
  std::vector<BrowseColumn> columns_;
  const Codepage& codepage_;  // The table's, from the database.
  std::string utf8_;          // Reused by every cell.
  std::uint32_t shown_rows_;  // What the grid was last told.
};

BrowseFrame::BrowseFrame(wxWindow* parent, CommandFrame& commands, std::function<void()> after_action)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(900, 600)),
      commands_(commands),
      after_action_(std::move(after_action)),
      rows_(std::make_unique<BrowseRows>(*commands.database())) {
  auto* menus = new wxMenuBar;
  menus->Append(make_edit_menu(), wxString::FromUTF8(std::string(kEditMenu)));
  SetMenuBar(menus);
  follow_undo_item(*this, commands_);
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    if (event.GetId() != kUndoMenuId) {
      event.Skip();
      return;
    }
    if (commands_.undo() == CommandFrame::Outcome::kIgnored) return;
    // The main window shows what is loaded and refreshes this one.
    after_action_();
  });

  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* bar = new wxBoxSizer(wxHORIZONTAL);
  bar->Add(new wxStaticText(panel, wxID_ANY, "Key:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  key_ = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(160, -1), wxTE_PROCESS_ENTER);
  bar->Add(key_, 0, wxRIGHT, 8);
  bar->Add(new wxStaticText(panel, wxID_ANY, "Filter:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  filter_ = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(240, -1), wxTE_PROCESS_ENTER);
  bar->Add(filter_, 1, wxRIGHT, 8);
  hide_deleted_ = new wxCheckBox(panel, wxID_ANY, "Hide deleted");
  bar->Add(hide_deleted_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  auto* open = new wxButton(panel, wxID_ANY, "Open");
  auto* remove = new wxButton(panel, wxID_ANY, "Delete");
  auto* restore = new wxButton(panel, wxID_ANY, "Undelete");
  bar->Add(open, 0, wxRIGHT, 4);
  bar->Add(remove, 0, wxRIGHT, 4);
  bar->Add(restore, 0);
  column->Add(bar, 0, wxEXPAND | wxALL, 4);
  count_ = new wxStaticText(panel, wxID_ANY, wxString());
  column->Add(count_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 4);

  grid_ = new wxGrid(panel, wxID_ANY);
  grid_->SetDefaultCellFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  grid_->EnableEditing(false);
  grid_->DisableDragRowSize();
  column->Add(grid_, 1, wxEXPAND);
  panel->SetSizer(column);

  key_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_key_text(); });
  key_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { grid_->SetFocus(); });
  filter_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { on_filter(); });
  hide_deleted_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    rows_->set_hide_deleted(hide_deleted_->GetValue());
    table_model_->sync_row_count();
    grid_->ForceRefresh();
    show_count();
  });
  open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(CommandFrame::RecordAction::kModify); });
  remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(CommandFrame::RecordAction::kDelete); });
  restore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(CommandFrame::RecordAction::kUndelete); });
  grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, [this](wxGridEvent& event) {
    grid_->SetGridCursor(event.GetRow(), std::max(event.GetCol(), 0));
    act(CommandFrame::RecordAction::kModify);
  });
  grid_->Bind(wxEVT_GRID_SELECT_CELL, [this](wxGridEvent& event) {
    event.Skip();
    CallAfter([this] { show_count(); });
  });
  grid_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
      case WXK_RETURN:
      case WXK_NUMPAD_ENTER:
        act(CommandFrame::RecordAction::kModify);
        return;
      case WXK_DELETE:
      case WXK_NUMPAD_DELETE:
        act(CommandFrame::RecordAction::kDelete);
        return;
      default:
        event.Skip();
    }
  });

  rebuild();
}

BrowseFrame::~BrowseFrame() {
  // The grid goes before the rows its table reads.
  grid_->Destroy();
  grid_ = nullptr;
}

std::uint32_t BrowseFrame::row_count() const { return rows_->row_count(); }

std::size_t BrowseFrame::memory_held() const { return rows_->memory_held(); }

void BrowseFrame::rebuild() {
  Database& db = *commands_.database();
  table_ = db.table();
  SetTitle(from_view(std::string(kTitlePrefix) + db.table_name()));
  rows_->refresh();
  std::vector<BrowseColumn> columns;
  for (const auto& editor : db.editor()->field_editors()) {
    CalcFieldEditor* field = editor->as_calc();
    if (field == nullptr || field->field_index() < 0 || field->field_index() >= table_->field_count()) continue;
    const std::string header = field->prompt().empty() ? table_->field(field->field_index()).name() : field->prompt();
    const int width = std::max<int>(rows_->shown_width(field->field_index()), static_cast<int>(header.size()));
    const bool date = table_->field(field->field_index()).type() == 'D';
    columns.push_back({field->field_index(), wxString::FromUTF8(db.codepage().decode(header)),
                       std::clamp(date ? std::max(width, 10) : width, kNarrowestColumn, kWidestColumn), date});
  }
  auto* model = new BrowseTable(*rows_, std::move(columns), db.codepage());
  grid_->SetTable(model, true, wxGrid::wxGridSelectRows);
  table_model_ = model;
  const int char_width = grid_->GetCharWidth();
  const wxFont font = grid_->GetDefaultCellFont();
  const int cell_char = std::max(grid_->GetTextExtent("0").x, char_width);
  (void)font;
  for (std::size_t c = 0; c < model->columns().size(); ++c)
    grid_->SetColSize(static_cast<int>(c), (model->columns()[c].width + 2) * cell_char);
  grid_->SetRowLabelSize(grid_->GetTextExtent("*00000000").x + 8);
  select_row(rows_->row_of_record(table_->current(), kSelectWalkBudget));
  if (grid_->GetGridCursorRow() < 0 && rows_->row_count() > 0) select_row(0);
  show_count();
}

void BrowseFrame::refresh() {
  if (!commands_.definition_loaded()) {
    Destroy();
    return;
  }
  update_undo_item(GetMenuBar(), commands_);
  if (commands_.database()->table() != table_) {
    rebuild();
    return;
  }
  if (rows_->refresh_if_changed()) {
    table_model_->sync_row_count();
    grid_->ForceRefresh();
  }
  select_row(rows_->row_of_record(table_->current(), kSelectWalkBudget));
  show_count();
}

void BrowseFrame::follow_outside_changes() {
  if (!commands_.definition_loaded() || commands_.database()->table() != table_) {
    refresh();
    return;
  }
  if (!rows_->refresh_if_changed()) return;
  table_model_->sync_row_count();
  grid_->ForceRefresh();
  show_count();
}

void BrowseFrame::select_row(long long row) {
  if (row < 0 || row >= static_cast<long long>(rows_->row_count()) || grid_->GetNumberCols() == 0) return;
  const int r = static_cast<int>(row);
  const int col = std::max(grid_->GetGridCursorCol(), 0);
  grid_->SetGridCursor(r, col);
  grid_->SelectRow(r);
  grid_->MakeCellVisible(r, col);
}

void BrowseFrame::show_count() {
  // In index order deleted records have no entries, hence no rows.
  hide_deleted_->Enable(!rows_->indexed());
  wxString text;
  const std::uint32_t rows = rows_->row_count();
  text = wxString::Format(rows == 1 ? "%u record" : "%u records", rows);
  if (!rows_->filter().empty()) text += " selected by the filter";
  text += rows_->indexed() ? " in the order of " + from_view(rows_->index_name()) : wxString(" in record order");
  const int row = grid_->GetGridCursorRow();
  const std::uint32_t record = row >= 0 ? rows_->record_at(static_cast<std::uint32_t>(row)) : 0;
  if (record != 0) text += wxString::Format("; row %d is record %u", row + 1, record);
  count_->SetLabel(text);
}

void BrowseFrame::act(CommandFrame::RecordAction action) {
  const int row = grid_->GetGridCursorRow();
  if (row < 0) return;
  const std::uint32_t record = rows_->record_at(static_cast<std::uint32_t>(row));
  if (record == 0) return;
  if (commands_.run_record_action(action, record) == CommandFrame::Outcome::kIgnored) return;
  // The main window refreshes this window with everything else it shows.
  if (after_action_) after_action_();
}

std::string BrowseFrame::table_bytes(const wxString& typed) const {
  // Typed text meets the table's bytes in its code page; a character the
  // page has no byte for leaves the text as typed.
  const std::string utf8 = from_wx(typed);
  std::string bytes;
  char32_t refused = 0;
  if (commands_.database()->codepage().encode(utf8, bytes, &refused)) return bytes;
  return utf8;
}

void BrowseFrame::on_key_text() {
  const std::string text = table_bytes(key_->GetValue());
  if (text.empty()) return;
  clear_last_code();
  select_row(rows_->jump(text));
  show_count();
}

void BrowseFrame::on_filter() {
  clear_last_code();
  if (rows_->set_filter(table_bytes(filter_->GetValue()))) {
    table_model_->sync_row_count();
    grid_->ForceRefresh();
    if (rows_->row_count() > 0) select_row(0);
  } else {
    // Refused (and said why): the box shows again the filter the rows are
    // selected by, so that no text stands over rows it did not choose.
    filter_->ChangeValue(to_wx(rows_->filter(), commands_.database()->codepage()));
  }
  show_count();
}

}  // namespace tally::wx
