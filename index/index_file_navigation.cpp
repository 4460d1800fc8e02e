// Navigation of a table with an index (key order) or without (record order).
#include <string>

#include "support/error_sink.h"
#include "index/index_file.h"
#include "dbf/table.h"

namespace tally {

namespace {


// The first live record met walking from `from` to `to` (both included,
// upward when from <= to, else downward), made current; 0 when there is
// none. Testing a record for deletion positions the table on it, so the
// record found needs no further seek.
uint32_t find_live(Table& table, uint32_t from, uint32_t to) {
  if (from <= to) {
    for (uint32_t n = from;; ++n) {
      if (!table.is_deleted(n) && table.current() == n) return n;
      if (n == to) break;
    }
  } else {
    for (uint32_t n = from;; --n) {
      if (!table.is_deleted(n) && table.current() == n) return n;
      if (n == to) break;
    }
  }
  return 0;
}

}  // namespace

bool goto_first(Table& table, IndexFile* index, bool skip_deleted) {
  if (index) return table.goto_record(index->get_first());
  uint32_t count = table.record_count();
  // An empty table has no first record; position 1 would be the append
  // position, not a record.
  if (count == 0) return table.goto_record(0);
  if (!skip_deleted) return table.goto_record(1);
  if (find_live(table, 1, count) != 0) return true;
  return table.goto_record(0);
}

bool goto_last(Table& table, IndexFile* index, bool skip_deleted) {
  if (index) return table.goto_record(index->get_last());
  uint32_t count = table.record_count();
  if (count == 0) return table.goto_record(0);
  if (!skip_deleted) return table.goto_record(count);
  if (find_live(table, count, 1) != 0) return true;
  return table.goto_record(0);
}

bool goto_previous(Table& table, IndexFile* index, bool skip_deleted) {
  if (index) return table.goto_record(index->get_prev());
  uint32_t current = table.current();
  // Also with no current record (0): there is nothing before it.
  if (current <= 1) return false;
  uint32_t below = current - 1;
  if (below > table.record_count()) below = table.record_count();
  if (below == 0) return false;
  if (!skip_deleted) return table.goto_record(below);
  if (find_live(table, below, 1) != 0) return true;
  table.goto_record(current);
  return false;
}

bool goto_next(Table& table, IndexFile* index, bool skip_deleted) {
  if (index) return table.goto_record(index->get_next());
  uint32_t current = table.current();
  uint32_t count = table.record_count();
  if (current >= count) return false;
  if (!skip_deleted) return table.goto_record(current + 1);
  if (find_live(table, current + 1, count) != 0) return true;
  table.goto_record(current);
  return false;
}

bool goto_near_match(Table& table, std::string_view key, IndexFile* index) {
  if (!index) return report(kNoError, "Must specify an index first");
  const std::string typed = index->typed_key(key);
  const TreeResult found = index->seek(typed);
  if (tree_failed(found)) return false;
  if (found != TreeResult::kOk) {
    return report(kNoError, "No key of the index starts with or follows %.*s", static_cast<int>(key.size()),
                  key.data());
  }
  return table.goto_record(index->entry_record());
}

bool goto_exact_match(Table& table, std::string_view key, IndexFile* index) {
  int size = static_cast<int>(key.size());
  if (!index) return report(kFailed, "No index in use for goto_exact_match(%.*s)", size, key.data());
  uint32_t r = index->exact_find(key);
  if (r == 0) report(kFailed, "No match for goto_exact_match(%.*s)", size, key.data());
  return table.goto_record(r);
}

}  // namespace tally
