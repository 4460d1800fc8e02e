#include "gui/browse_frame.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dataobj.h>
#include <wx/gauge.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/app.h>

#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/memo_file.h"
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

// Work done per idle event: the window answers a key within this.
constexpr std::chrono::milliseconds kJobSlice{15};
// Learning the index order on idle time: steps of kLearnStep entries
// (about 1 ms) for kLearnSlice. A key, a paint or a request of the
// accessibility bus waits for one slice at most.
constexpr std::size_t kLearnStep = 4096;
constexpr std::chrono::milliseconds kLearnSlice{10};
// While threads of the rows work, the window looks at them this often, on
// a timer: a run of idle events asked for again and again would keep the
// toolkit from the accessibility bus's requests meanwhile (it goes back to
// its main loop only for input and paint events between them).
constexpr int kThreadPollMs = 15;

// The sort marks of a header.
constexpr const char* kAscendingMark = " \u25B2";
constexpr const char* kDescendingMark = " \u25BC";

wxString from_view(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

// One column of the grid: a field of the table under its prompt.
struct BrowseColumn {
  int field;        // Table field number.
  wxString header;  // The prompt, or the field name without one.
  int width;        // Characters.
  bool date;        // A "D" field: YYYYMMDD shown as dd/mm/yyyy.
  bool memo;        // Shown by its first line, edited in the form.
};

// Selected cells stay readable when the grid has no focus: the
// library's own colours are then white text on light grey.
class ReadableRenderer : public wxGridCellStringRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool selected) override {
    if (selected && !grid.HasFocus() && grid.IsThisEnabled()) {
      wxGridCellAttr* readable = attr.Clone();
      readable->SetBackgroundColour(
          grid.GetSelectionBackground().ChangeLightness(170));
      readable->SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
      wxGridCellStringRenderer::Draw(grid, *readable, dc, rect, row, col, false);
      readable->DecRef();
      return;
    }
    wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, selected);
  }
};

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
    if (!columns_[col].date || !BrowseRows::shown_date(bytes, utf8_)) codepage_.decode(bytes, utf8_);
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
    if (col < 0 || col >= GetNumberCols()) return wxString();
    if (rows_.sort_field() != columns_[col].field) return columns_[col].header;
    return columns_[col].header + wxString::FromUTF8(rows_.descending() ? kDescendingMark : kAscendingMark);
  }
  // A memo's cell is edited in the record form.
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override {
    wxGridCellAttr* attr = wxGridTableBase::GetAttr(row, col, kind);
    if (col < 0 || col >= GetNumberCols() || !columns_[col].memo) return attr;
    if (attr == nullptr) attr = new wxGridCellAttr;
    attr->SetReadOnly(true);
    return attr;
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

void BrowseFrame::JobProgress::start(std::string_view, std::uint64_t) {}

bool BrowseFrame::JobProgress::update(std::uint64_t done, std::uint64_t total) {
  frame_.gauge_->SetValue(total == 0 ? 0 : static_cast<int>(done * 1000 / total));
  return !cancel_asked;
}

BrowseFrame::BrowseFrame(wxWindow* parent, CommandFrame& commands, std::function<void()> after_action)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(900, 600)),
      commands_(commands),
      after_action_(std::move(after_action)),
      rows_(std::make_unique<BrowseRows>(*commands.database())) {
  rows_->set_background(true);
  rows_->set_learn_ahead(true);
  // The Edit menu the windows share (Undo), with Copy and Find.
  wxMenu* edit = make_edit_menu();
  edit->AppendSeparator();
  edit->Append(wxID_COPY, "&Copy\tCtrl+C");
  edit->Append(wxID_FIND, "&Find\tCtrl+F");
  auto* menus = new wxMenuBar;
  menus->Append(edit, wxString::FromUTF8(std::string(kEditMenu)));
  SetMenuBar(menus);
  follow_undo_item(*this, commands_);
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    if (event.GetId() != kUndoMenuId) {
      event.Skip();
      return;
    }
    if (rows_->job_running()) rows_->cancel_job();
    if (commands_.undo() == CommandFrame::Outcome::kIgnored) return;
    // The main window shows what is loaded and refreshes this one.
    after_action_();
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_copy(); }, wxID_COPY);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    key_->SetFocus();
    key_->SelectAll();
  }, wxID_FIND);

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
  record_buttons_ = {open, remove, restore};
  bar->Add(open, 0, wxRIGHT, 4);
  bar->Add(remove, 0, wxRIGHT, 4);
  bar->Add(restore, 0);
  column->Add(bar, 0, wxEXPAND | wxALL, 4);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  count_ = new wxStaticText(panel, wxID_ANY, wxString());
  line->Add(count_, 1, wxALIGN_CENTER_VERTICAL);
  gauge_ = new wxGauge(panel, wxID_ANY, 1000, wxDefaultPosition, wxSize(160, -1));
  line->Add(gauge_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  cancel_ = new wxButton(panel, wxID_CANCEL, "Cancel");
  line->Add(cancel_, 0, wxLEFT, 4);
  column->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  gauge_->Hide();
  cancel_->Hide();

  grid_ = new wxGrid(panel, wxID_ANY);
  grid_->SetDefaultCellFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  grid_->SetDefaultRenderer(new ReadableRenderer);
  grid_->EnableEditing(true);
  grid_->DisableDragRowSize();
  column->Add(grid_, 1, wxEXPAND);
  panel->SetSizer(column);

  key_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_key_text(); });
  key_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { grid_->SetFocus(); });
  filter_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { on_filter(); });
  hide_deleted_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    rows_->set_hide_deleted(hide_deleted_->GetValue());
    rows_changed();
  });
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { progress_.cancel_asked = true; });
  open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(CommandFrame::RecordAction::kModify); });
  remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(CommandFrame::RecordAction::kDelete); });
  restore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(CommandFrame::RecordAction::kUndelete); });
  grid_->Bind(wxEVT_GRID_SELECT_CELL, [this](wxGridEvent& event) {
    event.Skip();
    CallAfter([this] { show_count(); });
  });
  // The second click of a quick pair comes as a double click: it counts
  // as one more click.
  const auto header_click = [this](wxGridEvent& event) {
    if (event.GetRow() < 0 && event.GetCol() >= 0 && !rows_->job_running())
      on_header_click(event.GetCol());
    else
      event.Skip();
  };
  grid_->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, header_click);
  grid_->Bind(wxEVT_GRID_LABEL_LEFT_DCLICK, header_click);
  // A typed cell goes into the record through the command frame; the grid
  // itself stores nothing (its table shows what the files hold).
  grid_->Bind(wxEVT_GRID_CELL_CHANGING, [this](wxGridEvent& event) {
    event.Veto();
    const int row = event.GetRow();
    const int col = event.GetCol();
    if (rows_->job_running() || row < 0 || col < 0 ||
        col >= static_cast<int>(table_model_->columns().size()))
      return;
    const std::uint32_t record = rows_->record_at(static_cast<std::uint32_t>(row));
    if (record == 0) return;
    const std::string text = from_wx(event.GetString());
    const int field = table_model_->columns()[col].field;
    CallAfter([this, record, field, text] {
      clear_last_code();
      if (commands_.run_cell_edit(record, field, text) == CommandFrame::Outcome::kIgnored) return;
      if (after_action_) after_action_();
    });
  });
  grid_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    // An open cell's keys are the cell editor's.
    if (grid_->IsCellEditControlShown()) {
      event.Skip();
      return;
    }
    switch (event.GetKeyCode()) {
      case WXK_RETURN:
      case WXK_NUMPAD_ENTER:
        act(CommandFrame::RecordAction::kModify);
        return;
      case WXK_DELETE:
      case WXK_NUMPAD_DELETE:
        act(CommandFrame::RecordAction::kDelete);
        return;
      case WXK_F2:
        open_asked_ = true;
        event.Skip();
        return;
      case 'C':
        // The grid would copy the cell under the cursor alone.
        if (event.GetModifiers() == wxMOD_CONTROL) {
          on_copy();
          return;
        }
        event.Skip();
        return;
      default:
        event.Skip();
    }
  });
  // A cell opens by F2 or a double click only: neither a click on the
  // current cell nor a typed letter starts an edit.
  grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, [this](wxGridEvent& event) {
    if (rows_->job_running()) return;
    grid_->SetGridCursor(event.GetRow(), std::max(event.GetCol(), 0));
    open_asked_ = true;
    if (grid_->CanEnableCellControl()) grid_->EnableCellEditControl();
  });
  grid_->Bind(wxEVT_GRID_EDITOR_SHOWN, [this](wxGridEvent& event) {
    if (!open_asked_ || rows_->job_running()) event.Veto();
    open_asked_ = false;
  });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && rows_->job_running()) {
      progress_.cancel_asked = true;
      return;
    }
    event.Skip();
  });
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) { on_idle(event); });
  Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxWakeUpIdle(); }, poll_timer_.GetId());
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { fit_columns(); });
  });

  rebuild();
}

BrowseFrame::~BrowseFrame() {
  poll_timer_.Stop();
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
    const int width = rows_->shown_width(field->field_index());
    const FieldDesc& desc = table_->field(field->field_index());
    const bool date = desc.type() == 'D';
    columns.push_back({field->field_index(), wxString::FromUTF8(db.codepage().decode(header)),
                       std::clamp(date ? std::max(width, 10) : width, kNarrowestColumn, kWidestColumn), date,
                       is_memo_field(desc)});
  }
  auto* model = new BrowseTable(*rows_, std::move(columns), db.codepage());
  grid_->SetTable(model, true, wxGrid::wxGridSelectRows);
  table_model_ = model;
  grid_->SetRowLabelSize(grid_->GetTextExtent("*00000000").x + 8);
  fit_columns();
  select_row(rows_->row_of_record(table_->current(), kSelectWalkBudget));
  if (grid_->GetGridCursorRow() < 0 && rows_->row_count() > 0) select_row(0);
  show_job_state();
  show_count();
}

void BrowseFrame::fit_columns() {
  if (grid_ == nullptr || table_model_ == nullptr) return;
  const auto& columns = table_model_->columns();
  if (columns.empty()) return;
  const int cell_char = std::max(grid_->GetTextExtent("0").x, grid_->GetCharWidth());
  // A header is never cut: its text in the labels' font, the sort mark
  // and a margin.
  wxClientDC dc(grid_);
  dc.SetFont(grid_->GetLabelFont());
  std::vector<int> widths;
  int total = 0;
  for (const BrowseColumn& c : columns) {
    const int header = dc.GetTextExtent(c.header + wxString::FromUTF8(kAscendingMark)).x + 16;
    const int width = std::max((c.width + 2) * cell_char, header);
    widths.push_back(width);
    total += width;
  }
  // The columns fill the window: the room left is shared out by width.
  const int room = grid_->GetClientSize().x - grid_->GetRowLabelSize() - 2;
  if (room > total) {
    int extra = room - total;
    const int share = total;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const int more = i + 1 == widths.size() ? extra : static_cast<int>(static_cast<long long>(room - total) * widths[i] / share);
      widths[i] += more;
      extra -= more;
    }
  }
  grid_->BeginBatch();
  for (std::size_t c = 0; c < widths.size(); ++c) grid_->SetColSize(static_cast<int>(c), widths[c]);
  grid_->EndBatch();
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
  if (!rows_->job_running()) select_row(rows_->row_of_record(table_->current(), kSelectWalkBudget));
  show_job_state();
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
  show_job_state();
  show_count();
}

void BrowseFrame::rows_changed() {
  table_model_->sync_row_count();
  grid_->ForceRefresh();
  // The sort mark in the headers.
  grid_->GetGridColLabelWindow()->Refresh();
  show_job_state();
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
  hide_deleted_->Enable(!rows_->indexed() && !rows_->job_running());
  if (rows_->job_running()) {
    wxString text = from_view(rows_->job_what()) + "...";
    if (rows_->job_what() == "Filtering")
      text += wxString::Format(" %llu found so far", static_cast<unsigned long long>(rows_->job_found()));
    count_->SetLabel(text);
    return;
  }
  if (key_not_yet_ && rows_->learning()) {
    // The typed key's row is found once the index order is read that far.
    count_->SetLabel(wxString::Format("Finding the key: %u%% of the index order read",
                                      static_cast<unsigned>(rows_->order_read() * 100 /
                                                            std::max<std::uint32_t>(rows_->row_count(), 1))));
    return;
  }
  wxString text;
  const std::uint32_t rows = rows_->row_count();
  text = wxString::Format(rows == 1 ? "%u record" : "%u records", rows);
  if (!rows_->filter().empty()) text += " selected by the filter";
  if (rows_->sort_field() >= 0 && !rows_->sorted_by_index()) {
    text += " sorted by " + from_view(table_->field(rows_->sort_field()).name());
  } else {
    text += rows_->indexed() ? " in the order of " + from_view(rows_->index_name()) : wxString(" in record order");
  }
  if (rows_->descending()) text += " descending";
  const int row = grid_->GetGridCursorRow();
  const std::uint32_t record = row >= 0 && rows_->row_known(static_cast<std::uint32_t>(row))
                                   ? rows_->record_at(static_cast<std::uint32_t>(row))
                                   : 0;
  if (record != 0 && rows_->row_guessed(static_cast<std::uint32_t>(row)))
    text += wxString::Format("; record %u, its row being counted", record);
  else if (record != 0)
    text += wxString::Format("; row %d is record %u", row + 1, record);
  count_->SetLabel(text);
}

void BrowseFrame::show_job_state() {
  const bool running = rows_->job_running();
  // The old rows are stale: greyed, and no click or key reaches them.
  if (grid_->IsEnabled() == running) {
    grid_->Enable(!running);
    grid_->ForceRefresh();
  }
  for (wxButton* button : record_buttons_) button->Enable(!running);
  if (gauge_->IsShown() != running) {
    gauge_->Show(running);
    cancel_->Show(running);
    if (!running) gauge_->SetValue(0);
    count_->GetParent()->Layout();
  }
}

bool BrowseFrame::run_job_slice() {
  ProgressDisplay* const previous = progress_display();
  set_progress_display(&progress_);
  clear_last_code();
  const BrowseRows::JobEnd end = rows_->run_job(kJobSlice);
  set_progress_display(previous);
  if (end == BrowseRows::JobEnd::kRunning) {
    show_count();
    return true;
  }
  progress_.cancel_asked = false;
  // Done: the new rows; stopped: the old ones, and the filter box shows
  // the filter they were selected by.
  if (end != BrowseRows::JobEnd::kDone)
    filter_->ChangeValue(to_wx(rows_->filter(), commands_.database()->codepage()));
  rows_changed();
  if (end == BrowseRows::JobEnd::kDone && rows_->row_count() > 0) select_row(0);
  show_count();
  return false;
}

void BrowseFrame::ask_again(wxIdleEvent& event) {
  if (!rows_->threads_reading()) {
    poll_timer_.Stop();
    event.RequestMore();
  } else if (!poll_timer_.IsRunning()) {
    poll_timer_.Start(kThreadPollMs);
  }
}

void BrowseFrame::on_idle(wxIdleEvent& event) {
  // A command's dialogs run nested event loops: nothing touches the table
  // meanwhile (the command stopped the rows' threads; the idle time after
  // it starts them again).
  if (commands_.running() || table_model_ == nullptr) {
    poll_timer_.Stop();
    return;
  }
  if (rows_->job_running()) {
    if (run_job_slice()) ask_again(event);
    return;
  }
  if (key_pending_) {
    key_pending_ = false;
    const std::string text = table_bytes(key_->GetValue());
    if (!text.empty()) {
      clear_last_code();
      const long long row = rows_->jump(text);
      key_not_yet_ = row == BrowseRows::kNotYet;
      if (!key_not_yet_) select_row(row);
      show_count();
    }
  }
  if (rows_->learning()) {
    // Learnt rows come in behind the screen; what is shown is painted again
    // when it was waiting for them.
    int unit_x = 0, unit_y = 0, start_x = 0, start_y = 0;
    grid_->GetScrollPixelsPerUnit(&unit_x, &unit_y);
    grid_->GetViewStart(&start_x, &start_y);
    const int top = grid_->YToRow(start_y * unit_y);
    const bool waiting = top >= 0 && !rows_->row_known(static_cast<std::uint32_t>(top));
    if (rows_->learning_ahead()) {
      // The order is read on a thread of its own: looked at, waiting a
      // few milliseconds at most, so that keys and paints go on. A row
      // shown at a guessed number (a landing) gets its own once it ends.
      const int cursor = grid_->GetGridCursorRow();
      const bool guessed = cursor >= 0 && rows_->row_guessed(static_cast<std::uint32_t>(cursor));
      const std::uint32_t record = guessed ? rows_->record_at(static_cast<std::uint32_t>(cursor)) : 0;
      if (rows_->poll_learning()) {
        grid_->ForceRefresh();
        if (record != 0) select_row(rows_->row_of_record(record));
        show_count();
      }
    } else if (key_not_yet_) {
      // A typed key waits for rows not learnt yet: the rest of the order
      // at once, on every core, rather than seconds of slices.
      rows_->learn_all();
    } else {
      const auto until = std::chrono::steady_clock::now() + kLearnSlice;
      while (rows_->learn_step(kLearnStep) && std::chrono::steady_clock::now() < until) {
      }
    }
    if (waiting) grid_->ForceRefresh();
    if (key_not_yet_) {
      // Asked again once the learnt rows reach the key: no walk meanwhile.
      if (rows_->jump_learnt(table_bytes(key_->GetValue()))) key_pending_ = true;
      show_count();
    }
    ask_again(event);
  } else if (key_not_yet_) {
    key_not_yet_ = false;
    key_pending_ = true;
    ask_again(event);
  } else {
    poll_timer_.Stop();
  }
}

void BrowseFrame::on_header_click(int col) {
  if (col < 0 || col >= static_cast<int>(table_model_->columns().size())) return;
  clear_last_code();
  const std::uint32_t record = grid_->GetGridCursorRow() >= 0
                                   ? rows_->record_at(static_cast<std::uint32_t>(grid_->GetGridCursorRow()))
                                   : 0;
  if (!rows_->click_header(table_model_->columns()[col].field)) return;
  rows_changed();
  if (!rows_->job_running()) {
    const long long row = record != 0 ? rows_->row_of_record(record, kSelectWalkBudget) : -1;
    select_row(row >= 0 ? row : 0);
  }
}

void BrowseFrame::on_copy() {
  if (rows_->job_running() || table_model_ == nullptr) return;
  // The selected rows, or the block of selected cells, or the row under
  // the cursor.
  std::vector<std::uint32_t> rows;
  std::vector<int> cols;
  const wxArrayInt selected_rows = grid_->GetSelectedRows();
  if (!selected_rows.empty()) {
    for (int r : selected_rows) rows.push_back(static_cast<std::uint32_t>(r));
    std::sort(rows.begin(), rows.end());
    for (int c = 0; c < grid_->GetNumberCols(); ++c) cols.push_back(c);
  } else {
    const wxGridCellCoordsArray tops = grid_->GetSelectionBlockTopLeft();
    const wxGridCellCoordsArray bottoms = grid_->GetSelectionBlockBottomRight();
    // Nothing selected: the row under the cursor.
    int top = grid_->GetGridCursorRow(), left = 0;
    int bottom = top, right = grid_->GetNumberCols() - 1;
    if (!tops.empty() && !bottoms.empty()) {
      top = tops[0].GetRow();
      left = tops[0].GetCol();
      bottom = bottoms[0].GetRow();
      right = bottoms[0].GetCol();
    }
    if (top < 0 || left < 0) return;
    for (int r = top; r <= bottom; ++r) rows.push_back(static_cast<std::uint32_t>(r));
    for (int c = left; c <= right; ++c) cols.push_back(c);
  }
  std::vector<int> fields;
  std::vector<std::string> headers;
  const Codepage& codepage = commands_.database()->codepage();
  for (int c : cols) {
    fields.push_back(table_model_->columns()[c].field);
    std::string bytes;
    char32_t refused = 0;
    const std::string utf8 = from_wx(table_model_->columns()[c].header);
    if (!codepage.encode(utf8, bytes, &refused)) bytes = utf8;
    headers.push_back(bytes);
  }
  const std::string text = codepage.decode(rows_->copy_text(rows, fields, headers));
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size())));
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
  }
}

void BrowseFrame::act(CommandFrame::RecordAction action) {
  if (rows_->job_running()) return;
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
  // The jump is made once typing pauses (the next idle time): the newest
  // text replaces one still pending.
  key_pending_ = true;
  key_not_yet_ = false;
}

void BrowseFrame::on_filter() {
  if (rows_->job_running()) rows_->cancel_job();
  clear_last_code();
  if (rows_->set_filter(table_bytes(filter_->GetValue()))) {
    if (!rows_->job_running()) {
      rows_changed();
      if (rows_->row_count() > 0) select_row(0);
    }
  } else {
    // Refused (and said why): the box shows again the filter the rows are
    // selected by, so that no text stands over rows it did not choose.
    filter_->ChangeValue(to_wx(rows_->filter(), commands_.database()->codepage()));
  }
  show_job_state();
  show_count();
}

}  // namespace tally::wx
