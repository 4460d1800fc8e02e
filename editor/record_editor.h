// The record editor: the paged form in which the user sees and changes one
// record of the loaded table, as a model without widgets.
//
// FormEditor is the core: the form's rectangle on the character grid, its
// field editors (owned), its pages (built on the first run and kept), the
// current page (kept from one run to the next) and the run loop. A page is
// shown through Ui::run_page; the button it answers calls one of the six
// button actions. RecordEditor binds the form to a table: it owns a working
// copy of the record into which every field editor points, so "Cancel"
// leaves the caller's record untouched and the confirming buttons copy the
// edited data back (never the deletion flag).
//
// Geometry, with the cell width w and height h of the Ui's character cell
// and H = bottom - top - 2 rows per page:
//   - page p holds the field editors whose rows lie in [p * H, (p + 1) * H);
//   - the page dialog stands at (left * w, top * h), (right - left) * w * 1.2
//     wide and (bottom - top + 4) * h * 1.3 high, truncated to pixels;
//   - title: the editor's title alone for one page, else "%s (page %d of %d)";
//   - buttons on line 0: "OK", "Cancel", with the navigation flag "OK+Previous"
//     and "OK+Next", "Page down" unless last, "Page up" unless first;
//   - a field one row below the previous one starts the next line with no
//     gap; each further empty row adds h pixels above it; a field's prompt
//     starts at column * w.
#ifndef TALLY_EDITOR_RECORD_EDITOR_H_
#define TALLY_EDITOR_RECORD_EDITOR_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/editor_page.h"
#include "editor/field_editor.h"
#include "support/ui.h"

namespace tally {

class Codepage;
class RecordBuffer;
class RecordCodec;
class Table;

// Answers of FormEditor::edit, passed on by the record forms, which also
// answer kEditFailed when the change failed (FormEditor::edit never does).
enum EditAnswer : int {
  kEditFailed = -1,
  kEditCancelled = 0,
  kEditOk = 1,
  kEditOkPrevious = 2,
  kEditOkNext = 3,
};

class FormEditor {
 public:
  // The outcome of a run while it lasts; a run ends with an EditAnswer.
  static constexpr int kRunning = 255;
  // Longer titles are cut.
  static constexpr std::size_t kMaxTitleLength = 99;
  // The caption of a field editor's validation message.
  static constexpr std::string_view kMessageCaption = "Data editor message";

  // A form with one page over the rectangle top, left, bottom, right in
  // character cells; `title` (the table file name) heads every page.
  FormEditor(std::string_view title, int top, int left, int bottom, int right);
  FormEditor(const FormEditor&) = delete;
  FormEditor& operator=(const FormEditor&) = delete;
  virtual ~FormEditor();

  // What the next runs are for. `title_lead` stands before the title on
  // every page ("" for a plain edit); the entry boxes of the fields whose
  // calculation mode shares a bit with `replaced_calcs` (kCalcOnAdd,
  // kCalcOnModify, expr/calculation.h) are read-only, since the operation
  // replaces what would be typed there. With `confirm_only` every entry
  // box is read-only and edit() never changes the caller's record: the form
  // only shows the record while the user confirms an operation on it (a
  // deletion, an undeletion). Kept until the next call.
  void set_purpose(std::string_view title_lead, int replaced_calcs, bool confirm_only = false);
  // The next run opens on the first page (otherwise on the page the last
  // run ended on, as "OK+Next" walking a table wants).
  void show_first_page() { current_page_ = 0; }

  // The number of pages the form is built with (n below 1 counts as 1).
  // Takes effect when the pages are built.
  void set_page_count(int n);
  int page_count() const { return page_count_; }
  // Appends an owned field editor (a label, a text or a date editor).
  virtual void add_field_editor(std::unique_ptr<FieldEditor> editor);
  // In list order: as added, and sorted by row, then column, once the pages
  // are built (equal positions keep the order they were added in).
  const std::vector<std::unique_ptr<FieldEditor>>& field_editors() const { return editors_; }

  // Shows `record` on the pages through `ui` and answers kEditCancelled
  // (record untouched), kEditOk, kEditOkPrevious or kEditOkNext (the edited
  // data copied into `record`). `navigation` decides whether the pages get
  // the "OK+Previous" and "OK+Next" buttons; it takes effect when the pages
  // are built, on the first call.
  int edit(Ui& ui, RecordBuffer& record, bool navigation);

  // The button actions, on the current page.
  void ok();
  void cancel();
  void ok_previous();
  void ok_next();
  void page_down();
  void page_up();

  // Sorts the field editors and builds the pages with `cell`; done by the
  // first run. Nothing when they are built already.
  void build_pages(CharCell cell, bool navigation);
  bool built() const { return !pages_.empty(); }
  // Page p (0-based), or nullptr before the pages are built or beyond them.
  EditorPage* page(int p) const;
  int current_page() const { return current_page_; }
  int outcome() const { return outcome_; }

  const std::string& title() const { return title_; }
  int top() const { return top_; }
  int left() const { return left_; }
  int bottom() const { return bottom_; }
  int right() const { return right_; }
  int rows_per_page() const { return bottom_ - top_ - 2; }

 protected:
  // Another run of the form is due after a confirmed one.
  virtual bool needs_another_pass() = 0;
  // Copies the caller's record into the form's own data.
  virtual void load_record(const RecordBuffer& record) = 0;
  // Copies the form's own data into the caller's record.
  virtual void store_record(RecordBuffer& record) = 0;

 private:
  int run(Ui& ui, bool navigation);
  void place_items(EditorPage& page, long long first_row, long long end_row);
  std::string page_title(int p) const;

  std::string title_;
  std::string title_lead_;  // set_purpose's lead; empty for a plain edit
  int replaced_calcs_ = 0;  // set_purpose's mask
  bool confirm_only_ = false;  // set_purpose's confirm_only
  int top_, left_, bottom_, right_;
  int page_count_ = 1;
  int current_page_ = 0;
  int outcome_ = kRunning;
  bool cell_measured_ = false;
  CharCell cell_{0, 0};
  std::vector<std::unique_ptr<FieldEditor>> editors_;
  std::vector<std::unique_ptr<EditorPage>> pages_;  // Empty until built.
};

class RecordEditor : public FormEditor {
 public:
  // `table` must outlive the editor; the working copy is one of its records.
  RecordEditor(const Table& table, std::string_view title, int top, int left, int bottom,
               int right);
  ~RecordEditor() override;

  // The working copy every field editor points into.
  RecordBuffer& working_copy() { return *working_; }
  const RecordBuffer& working_copy() const { return *working_; }
  // The first byte of field `index` of the table in the working copy: what a
  // field editor of that field is given.
  char* field_data(int index);

  // Appends `editor` with its field confined to the working copy: a field
  // that would reach past the record's data is shortened to what lies inside.
  // An editor of a table field is attached to that field and the form's
  // entry rules.
  void add_field_editor(std::unique_ptr<FieldEditor> editor) override;

  // What the pages do with texts typed into entry boxes and "OK", without
  // showing a page: each text of `texts` (a table field's index, the text;
  // a later text for the same field wins) is typed into every entry box of
  // that field over `record`'s data. A text equal to what its box shows
  // leaves the field's bytes; any other is stored by the editor's rules,
  // the editors taken in the pages' order (row, then column). When an
  // editor refuses its text, `refusal` gets the first refusal in that
  // order (what the page's message box would show) and `record` is left
  // untouched; false. The deletion flag is never touched.
  bool type_into(RecordBuffer& record, const std::vector<std::pair<int, std::string>>& texts,
                 std::string& refusal);

  // The code page entry texts are decoded from and encoded into (cp1252
  // until set); `codepage` must outlive the editor.
  void set_codepage(const Codepage& codepage);
  // The rules the attached editors follow; this_year may be set by tests.
  EntryRules& entry_rules() { return rules_; }

 protected:
  bool needs_another_pass() override { return false; }
  // Copy the data area (record length - 1 bytes), never the deletion flag.
  void load_record(const RecordBuffer& record) override;
  void store_record(RecordBuffer& record) override;

 private:
  const Table& table_;
  EntryRules rules_;
  std::unique_ptr<RecordBuffer> working_;
  std::unique_ptr<RecordCodec> codec_;
};

}  // namespace tally

#endif  // TALLY_EDITOR_RECORD_EDITOR_H_
