#include "shell/record_forms.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/database.h"
#include "dbf/table.h"
#include "editor/record_editor.h"
#include "index/index_file.h"
#include "shell/choice_bar.h"
#include "support/error_sink.h"
#include "support/ui.h"

namespace tally {

namespace {

// The question when a record changed on the disk while its form was shown.
constexpr std::string_view kChangedCaption = "Record changed";
constexpr ChooserText kChangeIndexText{"Change index", "Choose the index that orders the records:"};
const std::vector<std::string> kChangedChoices = {"Write mine over it", "Keep the other program's"};

// After a form, which waits for the user without the table's lock: whether
// record n still holds `shown` (flag and data as they were read for the
// form), or, told that another program changed it meanwhile, the user
// chooses to write over it. The table's current record stays.
bool still_as_shown(Ui& ui, Table& table, uint32_t n, const std::string& shown) {
  const uint32_t keep = table.current();
  RecordBuffer now(table);
  const bool read = n <= table.record_count() && table.read_record(now, n);
  table.goto_record(keep);
  if (!read) return report(1, "Record %u is no longer in the table: another program removed it", n);
  if (std::memcmp(now.stored(), shown.data(), std::min(shown.size(), now.stored_size())) == 0 &&
      shown.size() == now.stored_size())
    return true;
  const std::string prompt = format("Record %u was changed by another program while it was shown", n);
  return ui.choose(kChangedCaption, prompt, kChangedChoices) == 1;
}

// Whether a form can run on `db`: a table, its record buffer and form, a
// current record when `needs_current`, and every index usable, so that the
// change the form makes reaches every index (refused with a message).
bool form_can_run(Database& db, bool needs_current) {
  if (db.table() == nullptr || db.record_buffer() == nullptr || db.editor() == nullptr) return false;
  if (needs_current && db.table()->current() < 1) return false;
  return db.indices_ready_for_change();
}

}  // namespace

int modify_current(Database& db, Ui& ui, bool navigation) {
  Table* const table = db.table();
  RecordBuffer* const buffer = db.record_buffer();
  RecordEditor* const editor = db.editor();
  if (!form_can_run(db, true)) return kEditFailed;
  const uint32_t n = table->current();
  const std::string before(buffer->data(), buffer->size());
  const std::string shown(buffer->stored(), buffer->stored_size());

  editor->set_purpose("", kCalcOnModify);
  const int result = editor->edit(ui, *buffer, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  // Every byte counts, NULs included: a change after a NUL is a change. A
  // memo typed anew is a change too, though its pointer is not yet moved.
  if (std::memcmp(before.data(), buffer->data(), before.size()) == 0 && buffer->memo_edits().empty())
    return result;
  if (!still_as_shown(ui, *table, n, shown) || !db.indices_ready_for_change()) return kEditCancelled;

  if (!db.apply_calc(kCalcOnModify)) return kEditFailed;
  if (db.write_record(n, db.record_bytes(), buffer->memo_edits()) == ChangeStatus::kFailed) return kEditFailed;
  return result;
}

int delete_current(Database& db, Ui& ui, bool navigation) {
  Table* const table = db.table();
  RecordBuffer* const buffer = db.record_buffer();
  RecordEditor* const editor = db.editor();
  if (!form_can_run(db, true)) return kEditFailed;
  const uint32_t n = table->current();

  // The form only shows the record: the deletion changes its flag alone.
  const std::string shown(buffer->stored(), buffer->stored_size());
  editor->set_purpose(kDeleteTitleLead, 0, true);
  int result = editor->edit(ui, *buffer, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  if (!still_as_shown(ui, *table, n, shown) || !db.indices_ready_for_change()) return kEditCancelled;
  // The record as it is now, marked: what another program wrote meanwhile
  // (and the user chose to delete) is what is deleted.
  if (!table->read_record(*buffer, n)) return kEditFailed;
  buffer->mark_deleted();
  const ChangeStatus status = db.write_record(n, db.record_bytes());
  if (status == ChangeStatus::kFailed) return kEditFailed;

  if (result == kEditOkPrevious) {
    if (!db.previous(true, true)) {
      db.next(true, true);
      result = kEditOk;
    }
  } else if (result == kEditOk || result == kEditOkNext) {
    if (!db.next(true, true)) {
      db.previous(true, true);
      result = kEditOk;
    }
  }
  return status != ChangeStatus::kFailed ? result : kEditFailed;
}

int add_record(Database& db, Ui& ui, bool navigation) {
  RecordBuffer* const buffer = db.record_buffer();
  RecordEditor* const editor = db.editor();
  if (!form_can_run(db, false)) return kEditFailed;
  buffer->clear();
  editor->set_purpose("", kCalcOnAdd);
  // A new record starts at its first field, whatever page the last form
  // ended on.
  editor->show_first_page();
  const int result = editor->edit(ui, *buffer, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  if (!db.apply_calc(kCalcOnAdd)) return kEditFailed;
  // A change made whose flush failed (reported) is made: a failure here
  // would have the record added again.
  return db.append_record(db.record_bytes(), buffer->memo_edits()) != ChangeStatus::kFailed ? result : kEditFailed;
}

int undelete_current(Database& db, Ui& ui, bool navigation) {
  Table* const table = db.table();
  RecordBuffer* const buffer = db.record_buffer();
  RecordEditor* const editor = db.editor();
  if (!form_can_run(db, true)) return kEditFailed;
  const uint32_t n = table->current();
  if (!table->read_record(*buffer, n)) return kEditFailed;
  // A live record has its entries already; adding them again would give it
  // two. Nothing is done, and nothing was asked.
  if (!buffer->is_deleted()) return kEditCancelled;
  // The form only shows the record: the undeletion changes its flag alone.
  const std::string shown(buffer->stored(), buffer->stored_size());
  editor->set_purpose(kUndeleteTitleLead, 0, true);
  editor->show_first_page();
  const int result = editor->edit(ui, *buffer, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  if (!still_as_shown(ui, *table, n, shown) || !db.indices_ready_for_change()) return kEditCancelled;
  if (!table->read_record(*buffer, n) || !buffer->is_deleted()) return kEditCancelled;
  buffer->mark_live();
  return db.write_record(n, db.record_bytes()) != ChangeStatus::kFailed ? result : kEditFailed;
}

bool change_index(Database& db, Ui& ui) {
  std::vector<std::string> choices;
  choices.reserve(db.indices().size() + 1);
  for (const std::unique_ptr<IndexFile>& index : db.indices()) choices.push_back(index->file_name());
  choices.emplace_back(kNoIndexChoice);
  while (true) {
    const int choice = ui.choose(kChangeIndexText.caption, kChangeIndexText.prompt, choices);
    if (choice <= 0 || choice > static_cast<int>(choices.size())) return false;
    if (choice == static_cast<int>(choices.size())) {
      db.set_current_index(nullptr);
      return true;
    }
    IndexFile& index = *db.indices()[choice - 1];
    if (!index.usable() && db.record_buffer() != nullptr && index.open_index())
      index.bind_key(*db.record_buffer(), db.environment());
    if (index.usable()) {
      db.set_current_index(&index);
      return true;
    }
  }
}

}  // namespace tally
