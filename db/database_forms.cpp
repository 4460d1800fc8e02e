// Database: the record forms, the conversations that run the record editor
// on a Ui and write what it leaves through the record changes
// (database_records.cpp). They own no write of their own.
#include "db/database.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/table.h"
#include "editor/record_editor.h"
#include "support/error_sink.h"
#include "support/ui.h"

namespace tally {

namespace {

// The question when a record changed on the disk while its form was shown.
constexpr std::string_view kChangedCaption = "Record changed";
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

}  // namespace

// --- Record forms -----------------------------------------------------------
//
// The conversations over the record changes: the form is run on the
// record buffer, then the bytes it leaves there are written.

int Database::modify_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return kEditFailed;
  if (!indices_ready_for_change()) return kEditFailed;
  const uint32_t n = table_->current();
  const std::string before(record_buffer_->data(), record_buffer_->size());
  const std::string shown(record_buffer_->stored(), record_buffer_->stored_size());

  editor_->set_purpose("", kCalcOnModify);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  // Every byte counts, NULs included: a change after a NUL is a change.
  if (std::memcmp(before.data(), record_buffer_->data(), before.size()) == 0) return result;
  if (!still_as_shown(ui, *table_, n, shown) || !indices_ready_for_change()) return kEditCancelled;

  if (!apply_calc(kCalcOnModify)) return kEditFailed;
  if (write_record(n, record_bytes()) != ChangeStatus::kDone) return kEditFailed;
  return result;
}

int Database::delete_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return kEditFailed;
  if (!indices_ready_for_change()) return kEditFailed;
  const uint32_t n = table_->current();

  // The form only shows the record: the deletion changes its flag alone.
  const std::string shown(record_buffer_->stored(), record_buffer_->stored_size());
  editor_->set_purpose(kDeleteTitleLead, 0, true);
  int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  if (!still_as_shown(ui, *table_, n, shown) || !indices_ready_for_change()) return kEditCancelled;
  // The record as it is now, marked: what another program wrote meanwhile
  // (and the user chose to delete) is what is deleted.
  if (!table_->read_record(*record_buffer_, n)) return kEditFailed;
  record_buffer_->mark_deleted();
  const ChangeStatus status = write_record(n, record_bytes());
  if (status == ChangeStatus::kFailed) return kEditFailed;

  if (result == kEditOkPrevious) {
    if (!previous(true, true)) {
      next(true, true);
      result = kEditOk;
    }
  } else if (result == kEditOk || result == kEditOkNext) {
    if (!next(true, true)) {
      previous(true, true);
      result = kEditOk;
    }
  }
  return status == ChangeStatus::kDone ? result : kEditFailed;
}

int Database::add_record(Ui& ui, bool navigation) {
  if (!table_) return kEditFailed;
  if (!indices_ready_for_change()) return kEditFailed;
  record_buffer_->clear();
  editor_->set_purpose("", kCalcOnAdd);
  // A new record starts at its first field, whatever page the last form
  // ended on.
  editor_->show_first_page();
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  if (!apply_calc(kCalcOnAdd)) return kEditFailed;
  return append_record(record_bytes()) == ChangeStatus::kDone ? result : kEditFailed;
}

int Database::undelete_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return kEditFailed;
  if (!indices_ready_for_change()) return kEditFailed;
  const uint32_t n = table_->current();
  if (!table_->read_record(*record_buffer_, n)) return kEditFailed;
  // A live record has its entries already; adding them again would give it
  // two. Nothing is done, and nothing was asked.
  if (!record_buffer_->is_deleted()) return kEditCancelled;
  // The form only shows the record: the undeletion changes its flag alone.
  const std::string shown(record_buffer_->stored(), record_buffer_->stored_size());
  editor_->set_purpose(kUndeleteTitleLead, 0, true);
  editor_->show_first_page();
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return kEditCancelled;
  if (!still_as_shown(ui, *table_, n, shown) || !indices_ready_for_change()) return kEditCancelled;
  if (!table_->read_record(*record_buffer_, n) || !record_buffer_->is_deleted()) return kEditCancelled;
  record_buffer_->mark_live();
  return write_record(n, record_bytes()) == ChangeStatus::kDone ? result : kEditFailed;
}

}  // namespace tally
