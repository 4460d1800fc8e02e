#include "editor/record_editor.h"

#include "dbf/field_codec.h"

#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "support/error_sink.h"
#include "dbf/table.h"

namespace tally {
namespace {

// Pixel arithmetic is done in 64 bits and clamped, so that a row or column
// of any size read from a definition cannot overflow.
int to_pixels(long long value) {
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Truncates toward zero, as a conversion of the product to whole pixels does.
int scaled_pixels(long long cells, int cell, double factor) {
  const double value = static_cast<double>(cells) * cell * factor;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

FormEditor::FormEditor(std::string_view title, int top, int left, int bottom, int right)
    : title_(title.substr(0, kMaxTitleLength)), top_(top), left_(left), bottom_(bottom), right_(right) {}

FormEditor::~FormEditor() = default;

void FormEditor::set_purpose(std::string_view title_lead, int replaced_calcs, bool confirm_only) {
  title_lead_.assign(title_lead);
  replaced_calcs_ = replaced_calcs;
  confirm_only_ = confirm_only;
}

void FormEditor::set_page_count(int n) { page_count_ = std::max(n, 1); }

void FormEditor::add_field_editor(std::unique_ptr<FieldEditor> editor) {
  if (editor) editors_.push_back(std::move(editor));
}

EditorPage* FormEditor::page(int p) const {
  if (p < 0 || p >= static_cast<int>(pages_.size())) return nullptr;
  return pages_[p].get();
}

int FormEditor::edit(Ui& ui, RecordBuffer& record, bool navigation) {
  load_record(record);
  int answer = run(ui, navigation);
  if (answer == kEditCancelled) return kEditCancelled;
  while (needs_another_pass()) {
    answer = run(ui, navigation);
    // A later pass that is cancelled must not store half a confirmation:
    // kEditCancelled always means the caller's record is untouched.
    if (answer == kEditCancelled) return kEditCancelled;
  }
  if (!confirm_only_) store_record(record);
  return answer;
}

int FormEditor::run(Ui& ui, bool navigation) {
  if (!cell_measured_) {
    cell_ = ui.char_cell();
    cell_measured_ = true;
  }
  if (!built()) build_pages(cell_, navigation);
  outcome_ = kRunning;
  const int last = static_cast<int>(pages_.size()) - 1;
  if (current_page_ > last) current_page_ = last;
  if (current_page_ < 0) current_page_ = 0;
  for (int p = 0; p <= last; ++p) pages_[p]->set_title(page_title(p));
  for (auto& editor : editors_) {
    if (!editor->has_field()) continue;
    editor->load_value();
    if (editor->control() != nullptr)
      editor->control()->read_only = confirm_only_ || (editor->calc_mode() & replaced_calcs_) != 0;
  }
  while (outcome_ == kRunning) {
    // Each answer hides the page; the loop shows the current page again
    // (another one after a page button) until a button ends the run.
    while (outcome_ == kRunning) {
      EditorPage& shown = *pages_[current_page_];
      const int answer = ui.run_page(shown);
      shown.set_focus(nullptr);
      const auto button = static_cast<PageButton>(answer);
      // The page has no such button: the Ui was closed some other way,
      // which can only mean that nothing is to be stored.
      if (answer < 0 || answer > static_cast<int>(PageButton::kPageUp) || !shown.has_button(button)) {
        cancel();
        continue;
      }
      switch (button) {
        case PageButton::kOk: ok(); break;
        case PageButton::kCancel: cancel(); break;
        case PageButton::kOkPrevious: ok_previous(); break;
        case PageButton::kOkNext: ok_next(); break;
        case PageButton::kPageDown: page_down(); break;
        case PageButton::kPageUp: page_up(); break;
      }
    }
    if (outcome_ == kEditCancelled) break;
    for (auto& editor : editors_) {
      // A read-only field is replaced by its calculation: what it holds is
      // not the user's to be refused.
      if (!editor->has_field() || (editor->control() != nullptr && editor->control()->read_only)) continue;
      if (std::optional<std::string> refusal = editor->validate()) {
        ui.message_box(*refusal, kMessageCaption);
        outcome_ = kRunning;
        // The form opens again on the page of the refused field.
        const long long rows = rows_per_page();
        if (rows > 0 && editor->row() >= 0)
          current_page_ = static_cast<int>(std::min<long long>(editor->row() / rows, last));
        // With the keyboard in the refused field.
        pages_[current_page_]->set_focus(editor->control());
        break;
      }
    }
    if (outcome_ == kRunning) continue;
    for (auto& editor : editors_) {
      if (editor->has_field()) editor->store_value();
    }
  }
  return outcome_;
}

void FormEditor::ok() {
  if (outcome_ != kEditCancelled) outcome_ = kEditOk;
}

void FormEditor::cancel() { outcome_ = kEditCancelled; }

void FormEditor::ok_previous() {
  if (outcome_ != kEditCancelled) outcome_ = kEditOkPrevious;
}

void FormEditor::ok_next() {
  if (outcome_ != kEditCancelled) outcome_ = kEditOkNext;
}

void FormEditor::page_down() {
  const int count = built() ? static_cast<int>(pages_.size()) : page_count_;
  if (current_page_ < count - 1) ++current_page_;
}

void FormEditor::page_up() {
  if (current_page_ > 0) --current_page_;
}

std::string FormEditor::page_title(int p) const {
  if (page_count_ == 1) return title_lead_ + title_;
  return format("%s%s (page %d of %d)", title_lead_.c_str(), title_.c_str(), p + 1, page_count_);
}

void FormEditor::build_pages(CharCell cell, bool navigation) {
  if (built()) return;
  cell_ = cell;
  cell_measured_ = true;
  std::stable_sort(editors_.begin(), editors_.end(), [](const auto& a, const auto& b) {
    if (a->row() != b->row()) return a->row() < b->row();
    return a->column() < b->column();
  });
  const long long rows = rows_per_page();
  const int x = to_pixels(static_cast<long long>(left_) * cell.width);
  const int y = to_pixels(static_cast<long long>(top_) * cell.height);
  const int width = scaled_pixels(static_cast<long long>(right_) - left_, cell.width, 1.2);
  const int height = scaled_pixels(static_cast<long long>(bottom_) - top_ + 4, cell.height, 1.3);
  pages_.reserve(page_count_);
  for (int p = 0; p < page_count_; ++p) {
    auto page = std::make_unique<EditorPage>(page_title(p), x, y, width, height, cell);
    page->add_button(PageButton::kOk);
    page->add_button(PageButton::kCancel);
    if (navigation) {
      page->add_button(PageButton::kOkPrevious);
      page->add_button(PageButton::kOkNext);
    }
    if (p != page_count_ - 1) page->add_button(PageButton::kPageDown);
    if (p != 0) page->add_button(PageButton::kPageUp);
    place_items(*page, p * rows, (p + 1) * rows);
    pages_.push_back(std::move(page));
  }
}

// Steers the page's flow onto the grid: one line per row that holds a
// field, h pixels of gap above a line for each empty row skipped before it,
// and each prompt starting at its column.
void FormEditor::place_items(EditorPage& page, long long first_row, long long end_row) {
  const int h = page.cell().height;
  const long long w = page.cell().width;
  long long row = first_row;
  int x = 0;               // Right edge of the last item on the current line.
  bool line_due = true;    // A new line must start before the next item.
  long long gap = 0;       // Extra vertical gap above the next line.
  for (auto& editor : editors_) {
    if (editor->row() < first_row || editor->row() >= end_row) continue;
    while (editor->row() > row) {
      ++row;
      if (line_due) {
        gap += h;
      } else {
        line_due = true;
      }
      x = 0;
    }
    if (line_due) {
      page.set_vertical_spacing(to_pixels(gap));
      page.new_line();
      gap = 0;
      line_due = false;
    }
    const long long column_x = editor->column() * w;
    if (x == 0 && column_x > 2) {
      const PageItem& blank = page.add_message(" ");
      x = blank.x + blank.width;
    }
    if (column_x > x + 2LL) page.set_horizontal_spacing(to_pixels(column_x - x));
    const std::size_t before = page.items().size();
    editor->create_items(page);
    if (page.items().size() != before) x = editor->right_edge();
    page.set_horizontal_spacing(EditorPage::kItemSpacing);
  }
}

RecordEditor::RecordEditor(const Table& table, std::string_view title, int top, int left, int bottom,
                           int right)
    : FormEditor(title, top, left, bottom, right), table_(table), working_(std::make_unique<RecordBuffer>(table)) {
  rules_.codepage = &Codepage::fallback();
  rules_.this_year = current_year();
  codec_ = std::make_unique<RecordCodec>(table);
  rules_.codec = codec_.get();
  rules_.record = working_.get();
}

void RecordEditor::set_codepage(const Codepage& codepage) { rules_.codepage = &codepage; }

RecordEditor::~RecordEditor() = default;

char* RecordEditor::field_data(int index) { return working_->field_ref(index).data; }

void RecordEditor::add_field_editor(std::unique_ptr<FieldEditor> editor) {
  if (!editor) return;
  editor->confine_to(working_->data(), working_->size());
  if (CalcFieldEditor* calc = editor->as_calc()) {
    const int index = calc->field_index();
    if (index >= 0 && index < table_.field_count()) calc->attach(table_.field(index), rules_);
  }
  FormEditor::add_field_editor(std::move(editor));
}

bool RecordEditor::type_into(RecordBuffer& record, const std::vector<std::pair<int, std::string>>& texts,
                             std::string& refusal) {
  load_record(record);
  // The pages' order, whether or not they are built yet.
  std::vector<CalcFieldEditor*> order;
  for (const std::unique_ptr<FieldEditor>& editor : field_editors()) {
    if (CalcFieldEditor* calc = editor->as_calc(); calc != nullptr && calc->has_field()) order.push_back(calc);
  }
  std::stable_sort(order.begin(), order.end(), [](const CalcFieldEditor* a, const CalcFieldEditor* b) {
    if (a->row() != b->row()) return a->row() < b->row();
    return a->column() < b->column();
  });
  // Every box is judged against the record as loaded, as the pages judge
  // them, before any is stored.
  std::vector<std::pair<CalcFieldEditor*, std::string>> stores;
  for (CalcFieldEditor* editor : order) {
    const std::string* typed = nullptr;
    for (const auto& [field, text] : texts) {
      if (field == editor->field_index()) typed = &text;
    }
    if (typed == nullptr) continue;
    int shown_year = 0;
    if (*typed == editor->shown_text(editor->field_bytes(), shown_year)) continue;
    std::string bytes, message;
    if (!editor->bytes_of(*typed, shown_year, bytes, message)) {
      refusal = std::move(message);
      return false;
    }
    stores.emplace_back(editor, std::move(bytes));
  }
  for (const auto& [editor, bytes] : stores) editor->put_field(bytes);
  store_record(record);
  return true;
}

void RecordEditor::load_record(const RecordBuffer& record) {
  std::memcpy(working_->data(), record.data(), std::min(record.size(), working_->size()));
  working_->clear_memo_edits();
  for (const auto& [field, text] : record.memo_edits()) working_->set_memo_edit(field, text);
}

void RecordEditor::store_record(RecordBuffer& record) {
  std::memcpy(record.data(), working_->data(), std::min(record.size(), working_->size()));
  for (const auto& [field, text] : working_->memo_edits()) record.set_memo_edit(field, text);
}

}  // namespace tally
