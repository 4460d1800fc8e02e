#include "transfer/recalculation.h"

#include "support/error_sink.h"
#include "db/database.h"
#include "dbf/table.h"
#include "transfer/record_appender.h"
#include "transfer/walk_selected.h"
#include "db/criterion.h"

namespace tally {

bool recalculate_all(Database& db, std::string_view criterion) {
  clear_last_code();
  Criterion selection(*db.record_buffer());
  if (!selection.set(criterion)) return false;

  // Worked on a copy of the table that takes its place once every record
  // is done: record numbers stay, and so do the indices' entries.
  if (!db.begin_table_replacement(true)) return false;
  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  // Something reported while a record was worked on ends the walk there,
  // and then nothing of it is kept.
  const bool ok = walk_selected(
      db, selection, "Recalculating",
      [&](const RecordOrder& order) -> bool {
        if (!db.apply_calc(kCalcOnModify)) return false;
        if (!table.write_record(buffer, order.record())) return report(1, "%s", kSaveRecordError);
        return true;
      },
      OnReport::kStop) == WalkEnd::kDone;
  if (!ok) {
    db.abandon_table_replacement();
    return false;
  }
  return db.commit_table_replacement();
}

}  // namespace tally
