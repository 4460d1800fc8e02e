// Database: the record changes, with the journal protocol that keeps the
// table and every index one all-or-nothing change, and the calculations.
#include "db/database.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/field_value.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "editor/field_editor.h"
#include "editor/record_editor.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "support/little_endian.h"
#include "support/ui.h"

namespace tally {

// --- Calculations -----------------------------------------------------------

bool Database::apply_calc(int mask) {
  if (!editor_ || !record_buffer_) return false;
  for (const std::unique_ptr<FieldEditor>& item : editor_->field_editors()) {
    if ((item->calc_mode() & mask) == 0) continue;
    CalcFieldEditor* calc = item->as_calc();
    if (calc == nullptr) continue;
    std::unique_ptr<Value> value = calc->evaluate_calculation(*record_buffer_);
    if (!value) return false;
    const int index = calc->field_index();
    if (index >= 0 && index < table_->field_count() && is_memo_field(table_->field(index))) {
      record_buffer_->set_memo_edit(index, std::string(value->text()));
      continue;
    }
    if (!value->is_string() && index >= 0 && index < table_->field_count() &&
        is_number_type(table_->field(index).type())) {
      std::string bytes, message;
      if (!number_bytes(table_->field(index), value->number(), bytes, message)) return report(1, "%s", message.c_str());
      record_buffer_->set_field(index, bytes);
    } else {
      record_buffer_->set_field(index, value->text());
    }
  }
  return true;
}

// --- Index upkeep -----------------------------------------------------------

bool Database::key_of(IndexFile& index, std::string& key) const {
  return index.usable() && index.evaluate_key(key);
}
bool Database::write_current(uint32_t n) {
  if (table_->write_record(*record_buffer_, n)) return true;
  return report(1, "Problem saving record");
}

// Keys of the record buffer for every index, in list order; an index that is
// not usable, or whose key has no value, gets none.
std::vector<std::optional<std::string>> Database::current_keys() const {
  std::vector<std::optional<std::string>> keys(indices_.size());
  std::string key;
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    if (key_of(*indices_[i], key)) keys[i] = key;
  }
  return keys;
}

bool Database::add_entries(uint32_t n) {
  std::string key;
  bool ok = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!key_of(*index, key)) continue;
    if (!index->add(key, n)) return false;
  }
  return ok;
}

void Database::position_current_index(uint32_t n) {
  std::string key;
  if (current_index_ != nullptr && key_of(*current_index_, key)) current_index_->find_matching_node(key, n);
}

bool Database::remove_entries(uint32_t n, const std::vector<std::optional<std::string>>& keys) {
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    if (!keys[i] || !indices_[i]->usable()) continue;
    if (indices_[i]->find_matching_node(*keys[i], n) && !indices_[i]->remove()) return false;
  }
  return true;
}

bool Database::begin_index_changes() {
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->usable() && !index->begin_change()) {
      cancel_index_changes();
      return false;
    }
  }
  return true;
}

std::string Database::change_note(uint32_t n) const {
  std::string note(4 + 1 + record_buffer_->size(), '\0');
  put_le32(reinterpret_cast<unsigned char*>(note.data()), n);
  note[4] = record_buffer_->deleted_flag();
  std::memcpy(note.data() + 5, record_buffer_->data(), record_buffer_->size());
  return note;
}

bool Database::change_was_made(std::string_view note) {
  if (!table_ || note.size() != 4u + table_->record_length()) return false;
  const uint32_t n = get_le32(reinterpret_cast<const unsigned char*>(note.data()));
  if (n == 0 || n > table_->record_count()) return false;
  std::string stored(table_->record_length(), '\0');
  return table_->read_raw_records(n, 1, stored.data()) == 1 && stored == note.substr(4);
}

bool Database::prepare_index_changes(uint32_t n) {
  // Every journal is written before any index is touched: a failure
  // anywhere is then undone in every index.
  const std::string note = change_note(n);
  bool ok = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!ok || !index->usable()) continue;
    index->set_change_note(note);
    ok = index->prepare_change();
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (ok && index->usable()) ok = index->apply_change();
  }
  if (!ok) cancel_index_changes();
  return ok;
}

bool Database::end_index_changes() {
  bool ok = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->usable() && !index->end_change()) ok = false;
  }
  return ok;
}

void Database::cancel_index_changes() {
  for (const std::unique_ptr<IndexFile>& index : indices_) index->cancel_change();
}

int Database::record_change_failed() {
  cancel_index_changes();
  report(1, "Nothing was changed: %s and its indices are as they were", table_name_.c_str());
  return 0;
}

bool Database::make_final() {
  // The record reaches the disk before the journals go, so that after a
  // power loss the journals' notes still decide.
  const bool flushed = sync_table();
  return end_index_changes() && flushed;
}

// --- Record operations ------------------------------------------------------
//
// Each operation writes its index changes first (journaled, btree.h's
// begin_change), then the record, then removes the journals: the record is
// the point where the change becomes made. A program killed before it
// leaves journals that roll every index back at the next load; killed
// after it, journals whose note (change_note) the next load finds in the
// table, and the indices keep the change.

int Database::modify_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return 0;
  if (!indices_ready_for_change()) return 0;
  const uint32_t n = table_->current();
  const std::string before(record_buffer_->data(), record_buffer_->size());
  const std::vector<std::optional<std::string>> old_keys = current_keys();

  editor_->set_purpose("", kCalcOnModify);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  // Every byte counts, NULs included: a change after a NUL is a change. A
  // memo typed anew is a change too, though its pointer is not yet moved.
  if (std::memcmp(before.data(), record_buffer_->data(), before.size()) == 0 &&
      record_buffer_->memo_edits().empty())
    return result;

  if (!apply_calc(kCalcOnModify)) return 0;
  // Changed memos go into new blocks, on the disk before the record points
  // at them; the old text stays where it was until the record is written.
  if (!write_memo_edits(*record_buffer_)) {
    std::memcpy(record_buffer_->data(), before.data(), before.size());
    record_buffer_->clear_memo_edits();
    return record_change_failed();
  }
  std::string key;
  bool indexed = begin_index_changes();
  for (std::size_t i = 0; indexed && i < indices_.size(); ++i) {
    IndexFile& index = *indices_[i];
    if (!old_keys[i] || !key_of(index, key) || key == *old_keys[i]) continue;
    if (index.find_matching_node(*old_keys[i], n) && !index.remove()) indexed = false;
    if (indexed && !index.add(key, n)) indexed = false;
  }
  if (!indexed || !prepare_index_changes(n) || !write_current(n)) {
    std::memcpy(record_buffer_->data(), before.data(), before.size());
    return record_change_failed();
  }
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? result : 0;
}

int Database::delete_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return 0;
  if (!indices_ready_for_change()) return 0;
  const uint32_t n = table_->current();
  // The entries to remove are those of the record as stored, which the
  // buffer holds before the editor runs; edits made while confirming must
  // not hide the record's entries.
  const std::vector<std::optional<std::string>> keys = current_keys();

  editor_->set_purpose(kDeleteTitleLead, 0);
  int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  record_buffer_->mark_deleted();
  if (!begin_index_changes() || !remove_entries(n, keys) || !prepare_index_changes(n) || !write_current(n)) {
    record_buffer_->mark_live();
    return record_change_failed();
  }
  const bool flushed = make_final();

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
  return flushed ? result : 0;
}

int Database::add_record(Ui& ui, bool navigation) {
  if (!table_) return 0;
  if (!indices_ready_for_change()) return 0;
  record_buffer_->clear();
  editor_->set_purpose("", kCalcOnAdd);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  if (!apply_calc(kCalcOnAdd)) return 0;
  uint64_t size = 0;
  if (!table_->check_appendable(size)) return 0;
  // The memos first, on the disk before the record that points at them.
  if (!write_memo_edits(*record_buffer_)) {
    record_buffer_->clear_memo_edits();
    return record_change_failed();
  }
  if (table_->record_count() == UINT32_MAX) return report(1, "Problem saving record");
  const uint64_t before = table_->counted_end();
  const uint32_t n = table_->record_count() + 1;
  // The record first, past the count; the count, written last, makes it
  // part of the table.
  if (!table_->write_record(*record_buffer_, n)) {
    table_->cut_back_to(before);
    report(1, "Problem saving record");
    return record_change_failed();
  }
  table_->goto_record(n);
  bool made = begin_index_changes() && add_entries(n) && prepare_index_changes(n);
  if (made) {
    table_->set_record_count(n);
    made = table_->write_record_count();
    if (!made) {
      report(1, "Problem saving record");
      table_->set_record_count(n - 1);
    }
  }
  if (!made) {
    cancel_index_changes();
    table_->cut_back_to(before);
    return record_change_failed();
  }
  // Bytes past the counted records (an append killed before) go.
  if (size > table_->counted_end()) table_->cut_back_to(table_->counted_end());
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? result : 0;
}

int Database::undelete_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return 0;
  if (!indices_ready_for_change()) return 0;
  const uint32_t n = table_->current();
  if (!table_->read_record(*record_buffer_, n)) return 0;
  // A live record has its entries already; adding them again would give it
  // two.
  if (!record_buffer_->is_deleted()) return 0;
  const std::string before(record_buffer_->data(), record_buffer_->size());
  editor_->set_purpose(kUndeleteTitleLead, 0);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  record_buffer_->mark_live();
  if (!begin_index_changes() || !add_entries(n) || !prepare_index_changes(n) || !write_current(n)) {
    std::memcpy(record_buffer_->data(), before.data(), before.size());
    record_buffer_->mark_deleted();
    return record_change_failed();
  }
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? result : 0;
}
}  // namespace tally
