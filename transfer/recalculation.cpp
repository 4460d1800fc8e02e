#include "transfer/recalculation.h"

#include <string>
#include <vector>

#include "support/error_sink.h"
#include "db/database.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "dbf/memo_file.h"
#include "dbf/record_appender.h"
#include "transfer/walk_selected.h"
#include "db/criterion.h"

namespace tally {

bool recalculate_all(Database& db, std::string_view criterion) {
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;

  // Worked on a copy of the table that takes its place once every record
  // is done: record numbers stay, and so do the indices' entries.
  if (!db.begin_table_replacement(true)) return false;
  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  // A calculated field that an index key is made of would leave that index
  // pointing by the old key; once one has changed, the indices are rebuilt
  // from the new table before it takes the old one's place.
  bool keys_changed = false;
  std::vector<std::string> old_keys(db.indices().size());
  std::string new_key;
  // Something reported while a record was worked on ends the walk there,
  // and then nothing of it is kept.
  const bool ok = walk_selected(
      db, selection, "Recalculating",
      [&](const RecordOrder& order) -> bool {
        for (std::size_t i = 0; !keys_changed && i < old_keys.size(); ++i)
          if (!db.key_of(*db.indices()[i], old_keys[i])) old_keys[i].clear();
        if (!db.apply_calc(kCalcOnModify)) return false;
        for (std::size_t i = 0; !keys_changed && i < old_keys.size(); ++i)
          keys_changed = db.key_of(*db.indices()[i], new_key) && new_key != old_keys[i];
        // A calculated memo goes into new blocks of the memo file (the old
        // memo stays for the old table until the new one is in place).
        if (!write_memo_edits(buffer, false)) return false;
        if (!table.write_record(buffer, order.record())) return report(1, "%s", kSaveRecordError);
        return true;
      },
      OnReport::kStop) == WalkEnd::kDone;
  if (!ok) {
    db.abandon_table_replacement();
    return false;
  }
  // The new memos are on the disk before the table that points at them.
  if (table.memo() != nullptr && !table.memo()->flush()) {
    db.abandon_table_replacement();
    return false;
  }
  // With a key changed, the new table becomes final only together with the
  // indices rebuilt from it (or neither does), as an overwriting import.
  if (!keys_changed) return db.commit_table_replacement();
  db.hold_table_change("recalculation");
  return db.rebuild_indices();
}

}  // namespace tally
