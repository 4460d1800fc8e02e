// Database: moving through the table (in record order or by the current
// index), the search, and the choice of the current index.
#include "db/database.h"

#include <memory>
#include <string>
#include <vector>

#include "dbf/table.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {


// --- Navigation -------------------------------------------------------------

namespace {

// A move by the index that landed on an entry of no counted record. While
// a change cut short waits in the index's journal (an add killed before it
// wrote the count; a command that only reads leaves the journal), the
// entry is that change's: passed over, in the move's direction. Otherwise
// the index is of the table as it was before another program cut its
// count, though trusted by its time: found not matching, reported as a
// walk reports it, and the move stands on no record. Either way bytes past
// the count are never a record.
bool on_counted_record(Database& db, bool use_index, bool moved, bool forward) {
  Table& table = *db.table();
  IndexFile* index = db.current_index();
  if (!use_index || index == nullptr) return moved;
  std::string note;
  while (moved && table.current() > table.record_count()) {
    if (!index->interrupted_change_note(note)) {
      db.index_differs(*index, format("an entry for record %u, of %u records", unsigned{table.current()},
                                      unsigned{table.record_count()}));
      table.goto_record(0);
      return false;
    }
    moved = forward ? goto_next(table, index, false) : goto_previous(table, index, false);
  }
  return moved;
}

}  // namespace

bool Database::first(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_first(*table_, use_index ? current_index_ : nullptr, skip_deleted), true);
}

bool Database::last(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_last(*table_, use_index ? current_index_ : nullptr, skip_deleted), false);
}

bool Database::previous(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_previous(*table_, use_index ? current_index_ : nullptr, skip_deleted), false);
}

bool Database::next(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_next(*table_, use_index ? current_index_ : nullptr, skip_deleted), true);
}

bool Database::match(std::string_view text) {
  if (!current_index_matches()) return false;
  return table_ && on_counted_record(*this, true, goto_near_match(*table_, text, current_index_), true);
}

// --- Search -----------------------------------------------------------------

SearchEnd Database::search(std::string_view text) {
  search_expression_.reset();
  if (!record_buffer_) return SearchEnd::kNotFound;
  auto expression = try_make<Expression>(*record_buffer_, *environment_);
  if (!expression) {
    report_code(kOutOfMemory);
    return SearchEnd::kFailed;
  }
  if (!expression->parse(text)) return SearchEnd::kFailed;
  search_expression_ = std::move(expression);
  return search_from(false);
}

SearchEnd Database::search_again() {
  if (!search_expression_) {
    report(1, "No search expression has been specified");
    return SearchEnd::kFailed;
  }
  return search_from(true);
}

SearchEnd Database::search_from(bool again) {
  const unsigned long failures = failure_count();
  bool moved = again ? next(true, true) : first(true, true);
  bool examined = false;
  Value value;
  while (true) {
    bool matched = false;
    bool failed = !moved || !table_->read_record(*record_buffer_, table_->current());
    bool evaluated = true;
    if (!failed) {
      examined = true;
      // An evaluation without a value has been reported; going on would
      // report it again for every record, so the search ends there.
      evaluated = search_expression_->evaluate(value);
      if (!evaluated) failed = true;
      else matched = value.is_true();
    }
    if (failed) {
      if (examined || again) first(true, true);
      search_expression_.reset();
      return !evaluated || failure_count() != failures ? SearchEnd::kFailed : SearchEnd::kNotFound;
    }
    if (matched) return SearchEnd::kFound;
    moved = next(true, true);
  }
}

// --- Index commands ---------------------------------------------------------

bool Database::set_current_index(IndexFile* index) {
  if (index != nullptr && !index->usable()) return false;
  current_index_ = index;
  return true;
}

IndexFile* Database::find_index(std::string_view file_name) const {
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->file_name() == file_name) return index.get();
  }
  return nullptr;
}
}  // namespace tally
