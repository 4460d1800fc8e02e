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

// A move by the index that landed on an entry of no counted record (an
// index trusted by its time, of the table as it was before another program
// cut its count) finds the index not matching, reported as a walk reports
// it, and stands on no record: bytes past the count are never a record.
bool on_counted_record(Database& db, bool use_index, bool moved) {
  Table& table = *db.table();
  if (!moved || !use_index || db.current_index() == nullptr || table.current() <= table.record_count()) return moved;
  db.index_differs(*db.current_index(), format("an entry for record %u, of %u records", unsigned{table.current()},
                                               unsigned{table.record_count()}));
  table.goto_record(0);
  return false;
}

}  // namespace

bool Database::first(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_first(*table_, use_index ? current_index_ : nullptr, skip_deleted));
}

bool Database::last(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_last(*table_, use_index ? current_index_ : nullptr, skip_deleted));
}

bool Database::previous(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_previous(*table_, use_index ? current_index_ : nullptr, skip_deleted));
}

bool Database::next(bool use_index, bool skip_deleted) {
  if (use_index && !current_index_matches()) return false;
  return table_ && on_counted_record(*this, use_index,
                                     goto_next(*table_, use_index ? current_index_ : nullptr, skip_deleted));
}

bool Database::match(std::string_view text) {
  if (!current_index_matches()) return false;
  return table_ && on_counted_record(*this, true, goto_near_match(*table_, text, current_index_));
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
