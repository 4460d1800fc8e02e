// Database: the record changes, with the journal protocol that keeps the
// table and every index one all-or-nothing change, and the calculations.
// No dialog: the record forms over these are in database_forms.cpp.
#include "db/database.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "btree/journal.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/memo_file.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/little_endian.h"

namespace tally {

// --- Calculations -----------------------------------------------------------

bool Database::apply_calc(int mask) {
  if (!record_buffer_ || !codec_) return false;
  const RecordCodec& codec = *codec_;
  for (Calculation& calculation : calculations_) {
    if ((calculation.mode() & mask) == 0) continue;
    const int index = calculation.field_index();
    if (index >= 0 && index < table_->field_count() && is_memo_field(table_->field(index))) {
      // A memo's value is its text, written with the record into new
      // blocks of the memo file, never over the block number.
      std::unique_ptr<Value> value = calculation.evaluate(*record_buffer_, *environment_);
      if (!value) return false;
      record_buffer_->set_memo_edit(index, std::string(value->text()));
      continue;
    }
    if (index < 0 || index >= table_->field_count() || codec.stores_text(index)) {
      if (!calculation.store(*record_buffer_, *environment_)) return false;
      continue;
    }
    // A binary field (I, Y, B, T, ...): the value through its codec, never
    // as text over its bytes.
    std::unique_ptr<Value> value = calculation.evaluate(*record_buffer_, *environment_);
    if (!value) return false;
    std::string bytes, message;
    if (!value->is_string()) {
      if (!codec.number_bytes(index, value->number(), bytes, message)) return report(1, "%s", message.c_str());
      std::memcpy(record_buffer_->field_ref(index).data, bytes.data(),
                  std::min<std::size_t>(bytes.size(), record_buffer_->field_ref(index).length));
      codec.settle_flags(index, record_buffer_->data(), record_buffer_->size(), false);
    } else if (!codec.store_text(index, record_buffer_->data(), record_buffer_->size(), *codepage_,
                                 codepage_->decode(value->text()), current_year(), message)) {
      return report(1, "%s", message.c_str());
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

void Database::record_change_failed() {
  cancel_index_changes();
  // An index whose roll-back could not be written keeps its journal: the
  // next command that writes puts it back (db's load settles journals).
  std::string waiting;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (::access(journal_name(index->path()).c_str(), F_OK) != 0) continue;
    if (!waiting.empty()) waiting += ", ";
    waiting += index->file_name();
  }
  if (waiting.empty())
    report(1, "Nothing was changed: %s and its indices are as they were", table_name_.c_str());
  else
    report(1, "Nothing was changed in %s; index files %s are put back as they were by the next command that writes to it",
           table_name_.c_str(), waiting.c_str());
}

bool Database::make_final() {
  // The record reaches the disk before the journals go, so that after a
  // power loss the journals' notes still decide. The change is made either
  // way (the record is in the file, the indices hold it); a flush that
  // failed only says it may not survive a power loss.
  std::FILE* stream = table_file_->stream();
  const bool flushed = stream != nullptr && std::fflush(stream) == 0 && sync_descriptor(fileno(stream));
  if (!flushed)
    report(kNoError, "The change to %s is made, but flushing it to the disk failed: %s", table_name_.c_str(),
           std::strerror(errno));
  return end_index_changes() && flushed;
}

// --- Record changes ---------------------------------------------------------
//
// Each change writes its index changes first (journaled, btree.h's
// begin_change), then the record, then removes the journals: the record is
// the point where the change becomes made. A program killed before it
// leaves journals that roll every index back at the next load; killed
// after it, journals whose note (change_note) the next load finds in the
// table, and the indices keep the change.

void Database::put_in_buffer(std::string_view record) {
  if (record.data() != record_buffer_->stored()) record_buffer_->assign_stored(record.data(), record.size());
}

std::string Database::record_bytes() const {
  return std::string(record_buffer_->stored(), record_buffer_->stored_size());
}

bool Database::place_memos(MemoTexts memos) {
  if (memos.empty()) return true;
  for (auto& [field, text] : memos) record_buffer_->set_memo_edit(field, std::move(text));
  return write_memo_edits(*record_buffer_);
}

ChangeStatus Database::change_record(uint32_t n, std::string_view record, MemoTexts memos) {
  if (!table_ || n < 1 || n > table_->record_count() || record.size() != table_->record_length())
    return ChangeStatus::kFailed;
  if (!indices_ready_for_change()) return ChangeStatus::kFailed;
  // Kept apart from the buffer, which `record` may view.
  const std::string wanted(record);
  // The entries to change are those of the record as stored.
  std::string stored(table_->record_length(), '\0');
  if (table_->read_raw_records(n, 1, stored.data()) != 1) {
    report(1, "Problem reading record");
    return ChangeStatus::kFailed;
  }
  table_->goto_record(n);
  put_in_buffer(stored);
  const bool was_live = stored[0] != kDeletedFlag;
  const std::vector<std::optional<std::string>> old_keys = current_keys();
  put_in_buffer(wanted);
  const bool live = wanted[0] != kDeletedFlag;
  if (!place_memos(std::move(memos))) {
    put_in_buffer(stored);
    record_change_failed();
    return ChangeStatus::kFailed;
  }

  bool indexed = begin_index_changes();
  if (indexed && was_live && !live) {
    indexed = remove_entries(n, old_keys);
  } else if (indexed && !was_live && live) {
    indexed = add_entries(n);
  } else if (indexed && was_live && live) {
    std::string key;
    for (std::size_t i = 0; indexed && i < indices_.size(); ++i) {
      IndexFile& index = *indices_[i];
      if (!old_keys[i] || !key_of(index, key) || key == *old_keys[i]) continue;
      if (index.find_matching_node(*old_keys[i], n) && !index.remove()) indexed = false;
      if (indexed && !index.add(key, n)) indexed = false;
    }
  }
  if (!indexed || !prepare_index_changes(n) || !write_current(n)) {
    put_in_buffer(stored);
    record_change_failed();
    return ChangeStatus::kFailed;
  }
  const bool flushed = make_final();
  // A deleted record has no entry to stand on; the caller moves on.
  if (live) position_current_index(n);
  return flushed ? ChangeStatus::kDone : ChangeStatus::kNotFinal;
}

ChangeStatus Database::add_record(std::string_view record, MemoTexts memos) {
  if (!table_ || record.size() != table_->record_length()) return ChangeStatus::kFailed;
  if (!indices_ready_for_change()) return ChangeStatus::kFailed;
  uint64_t size = 0;
  if (!table_->check_appendable(size)) return ChangeStatus::kFailed;
  if (table_->record_count() == UINT32_MAX) {
    report(1, "Problem saving record");
    return ChangeStatus::kFailed;
  }
  put_in_buffer(record);
  if (!place_memos(std::move(memos))) {
    record_change_failed();
    return ChangeStatus::kFailed;
  }
  const uint32_t n = table_->record_count() + 1;
  // The record first, past the count; the count, written last (finish),
  // makes it part of the table and cuts off any bytes past the counted
  // records (an append killed before). Every failure of the appender cuts
  // the file back to the records counted before.
  RecordAppender appender(*table_);
  if (!appender.append(*record_buffer_) || !appender.flush()) {
    record_change_failed();
    return ChangeStatus::kFailed;
  }
  // On the disk before the count that takes it in can be.
  if (!sync_table()) {
    appender.abandon();
    record_change_failed();
    return ChangeStatus::kFailed;
  }
  table_->goto_record(n);
  if (!begin_index_changes() || !add_entries(n) || !prepare_index_changes(n)) {
    appender.abandon();
    record_change_failed();
    return ChangeStatus::kFailed;
  }
  if (!appender.finish()) {
    record_change_failed();
    return ChangeStatus::kFailed;
  }
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? ChangeStatus::kDone : ChangeStatus::kNotFinal;
}

ChangeStatus Database::set_deleted(uint32_t n, bool deleted) {
  if (!table_ || n < 1 || n > table_->record_count()) return ChangeStatus::kFailed;
  std::string record(table_->record_length(), '\0');
  if (table_->read_raw_records(n, 1, record.data()) != 1) {
    report(1, "Problem reading record");
    return ChangeStatus::kFailed;
  }
  record[0] = deleted ? kDeletedFlag : kLiveFlag;
  return write_record(n, record);
}

}  // namespace tally
